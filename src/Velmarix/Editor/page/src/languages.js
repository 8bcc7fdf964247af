// Which syntax a file gets, by its whole name first and its extension then.
// The names are keys of the loader table in editor.js; an unknown file is
// plain text (null).

const byName = new Map([
  ['dockerfile', 'dockerfile'],
  ['containerfile', 'dockerfile'],
  ['cmakelists.txt', 'cmake'],
  ['makefile', 'shell'],
  ['gnumakefile', 'shell'],
  ['gemfile', 'ruby'],
  ['rakefile', 'ruby'],
  ['podfile', 'ruby'],
  ['package.swift', 'swift'],
  ['.bashrc', 'shell'],
  ['.bash_profile', 'shell'],
  ['.zshrc', 'shell'],
  ['.profile', 'shell'],
  ['cargo.lock', 'toml'],
  ['pipfile', 'toml'],
]);

const byExtension = new Map([
  ['js', 'javascript'], ['mjs', 'javascript'], ['cjs', 'javascript'],
  ['jsx', 'jsx'],
  ['ts', 'typescript'], ['mts', 'typescript'], ['cts', 'typescript'],
  ['tsx', 'tsx'],
  ['json', 'json'], ['jsonc', 'json'], ['json5', 'json'],
  ['py', 'python'], ['pyi', 'python'], ['pyw', 'python'],
  ['c', 'cpp'], ['h', 'cpp'], ['cc', 'cpp'], ['cpp', 'cpp'], ['cxx', 'cpp'], ['hpp', 'cpp'], ['hh', 'cpp'],
  ['hxx', 'cpp'], ['ipp', 'cpp'], ['inl', 'cpp'], ['m', 'cpp'], ['mm', 'cpp'],
  ['rs', 'rust'],
  ['go', 'go'],
  ['java', 'java'], ['kt', 'java'], ['kts', 'java'], ['scala', 'java'],
  ['md', 'markdown'], ['markdown', 'markdown'], ['mdx', 'markdown'],
  ['html', 'html'], ['htm', 'html'], ['xhtml', 'html'], ['vue', 'html'],
  ['css', 'css'], ['scss', 'css'], ['less', 'css'],
  ['xml', 'xml'], ['svg', 'xml'], ['plist', 'xml'], ['xsd', 'xml'], ['xsl', 'xml'], ['ui', 'xml'], ['qrc', 'xml'],
  ['yaml', 'yaml'], ['yml', 'yaml'],
  ['sql', 'sql'],
  ['sh', 'shell'], ['bash', 'shell'], ['zsh', 'shell'], ['ksh', 'shell'], ['fish', 'shell'],
  ['toml', 'toml'],
  ['dockerfile', 'dockerfile'],
  ['cmake', 'cmake'],
  ['diff', 'diff'], ['patch', 'diff'],
  ['lua', 'lua'],
  ['rb', 'ruby'], ['gemspec', 'ruby'],
  ['swift', 'swift'],
  ['pl', 'perl'], ['pm', 'perl'],
  ['r', 'r'],
  ['hs', 'haskell'],
  ['erl', 'erlang'],
  ['clj', 'clojure'], ['cljs', 'clojure'],
  ['properties', 'properties'], ['ini', 'properties'], ['cfg', 'properties'], ['conf', 'properties'],
  ['ps1', 'powershell'],
  ['proto', 'protobuf'],
  ['tcl', 'tcl'],
  ['tex', 'stex'],
  ['nginx', 'nginx'],
]);

// `path` is the project-relative path the model gives; both '/' and '\'
// separate folders.
export function languageFor(path) {
  if (typeof path !== 'string' || path === '') return null;
  const name = path.split(/[\\/]/).pop().toLowerCase();
  if (byName.has(name)) return byName.get(name);
  if (name.startsWith('dockerfile.')) return 'dockerfile';
  const dot = name.lastIndexOf('.');
  if (dot <= 0 && !name.startsWith('.')) return null;
  const extension = name.slice(dot + 1);
  return byExtension.get(extension) ?? null;
}

export const languageNames = [...new Set([...byName.values(), ...byExtension.values()])];
