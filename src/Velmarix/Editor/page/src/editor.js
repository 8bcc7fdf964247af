// The project editor's page: one CodeMirror view that the application
// drives through `window.velmarEditor`, and that reports edits, positions
// and barriers back through the host bridge's window message.
import { EditorState, EditorSelection } from '@codemirror/state';
import {
  EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter, drawSelection,
  highlightSpecialChars, rectangularSelection,
} from '@codemirror/view';
import { history, historyKeymap, defaultKeymap, indentWithTab } from '@codemirror/commands';
import {
  bracketMatching, foldGutter, foldKeymap, indentOnInput, syntaxHighlighting, HighlightStyle, StreamLanguage,
} from '@codemirror/language';
import { search, searchKeymap, openSearchPanel, highlightSelectionMatches } from '@codemirror/search';
import { MergeView } from '@codemirror/merge';
import { tags } from '@lezer/highlight';
import { javascript } from '@codemirror/lang-javascript';
import { json } from '@codemirror/lang-json';
import { python } from '@codemirror/lang-python';
import { cpp } from '@codemirror/lang-cpp';
import { rust } from '@codemirror/lang-rust';
import { go } from '@codemirror/lang-go';
import { java } from '@codemirror/lang-java';
import { markdown } from '@codemirror/lang-markdown';
import { html } from '@codemirror/lang-html';
import { css } from '@codemirror/lang-css';
import { xml } from '@codemirror/lang-xml';
import { yaml } from '@codemirror/lang-yaml';
import { sql } from '@codemirror/lang-sql';
import { shell } from '@codemirror/legacy-modes/mode/shell';
import { toml } from '@codemirror/legacy-modes/mode/toml';
import { dockerFile } from '@codemirror/legacy-modes/mode/dockerfile';
import { cmake } from '@codemirror/legacy-modes/mode/cmake';
import { diff } from '@codemirror/legacy-modes/mode/diff';
import { lua } from '@codemirror/legacy-modes/mode/lua';
import { ruby } from '@codemirror/legacy-modes/mode/ruby';
import { swift } from '@codemirror/legacy-modes/mode/swift';
import { perl } from '@codemirror/legacy-modes/mode/perl';
import { r } from '@codemirror/legacy-modes/mode/r';
import { haskell } from '@codemirror/legacy-modes/mode/haskell';
import { erlang } from '@codemirror/legacy-modes/mode/erlang';
import { clojure } from '@codemirror/legacy-modes/mode/clojure';
import { properties } from '@codemirror/legacy-modes/mode/properties';
import { powerShell } from '@codemirror/legacy-modes/mode/powershell';
import { protobuf } from '@codemirror/legacy-modes/mode/protobuf';
import { tcl } from '@codemirror/legacy-modes/mode/tcl';
import { stex } from '@codemirror/legacy-modes/mode/stex';
import { nginx } from '@codemirror/legacy-modes/mode/nginx';

import { languageFor } from './languages.js';
import { isLarge } from './large.js';
import { Outbox } from './outbox.js';
import { DocumentTable } from './documents.js';
import { phrasesFor } from './phrases.js';

const legacy = (mode) => () => StreamLanguage.define(mode);
const languages = {
  javascript: () => javascript(),
  jsx: () => javascript({ jsx: true }),
  typescript: () => javascript({ typescript: true }),
  tsx: () => javascript({ typescript: true, jsx: true }),
  json: () => json(), python: () => python(), cpp: () => cpp(), rust: () => rust(), go: () => go(),
  java: () => java(), markdown: () => markdown(), html: () => html({ autoCloseTags: false }), css: () => css(),
  xml: () => xml({ autoCloseTags: false }), yaml: () => yaml(), sql: () => sql(),
  shell: legacy(shell), toml: legacy(toml), dockerfile: legacy(dockerFile), cmake: legacy(cmake),
  diff: legacy(diff), lua: legacy(lua), ruby: legacy(ruby), swift: legacy(swift), perl: legacy(perl), r: legacy(r),
  haskell: legacy(haskell), erlang: legacy(erlang), clojure: legacy(clojure), properties: legacy(properties),
  powershell: legacy(powerShell), protobuf: legacy(protobuf), tcl: legacy(tcl), stex: legacy(stex),
  nginx: legacy(nginx),
};

// The application's palette.
const colours = {
  background: '#0e1116', sidebar: '#13171d', accent: '#3dd6c9',
  text: 'rgba(255,255,255,0.92)', secondary: 'rgba(255,255,255,0.6)', tertiary: 'rgba(255,255,255,0.38)',
  selection: 'rgba(61,214,201,0.22)', line: 'rgba(255,255,255,0.035)',
  blue: '#0a84ff', orange: '#ff9f0a', green: '#30d158', red: '#ff453a', grey: '#8e8e93',
};

const theme = EditorView.theme({
  '&': { color: colours.text, backgroundColor: colours.background, height: '100%' },
  '.cm-scroller': { fontFamily: 'monospace', lineHeight: '1.45' },
  '.cm-content': { caretColor: colours.accent },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: colours.accent },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': { backgroundColor: colours.selection },
  '.cm-gutters': { backgroundColor: colours.background, color: colours.tertiary, border: 'none' },
  '.cm-activeLine': { backgroundColor: colours.line },
  '.cm-activeLineGutter': { backgroundColor: colours.line, color: colours.secondary },
  '.cm-matchingBracket': { backgroundColor: 'rgba(61,214,201,0.18)', outline: 'none' },
  '.cm-searchMatch': { backgroundColor: 'rgba(255,159,10,0.28)' },
  '.cm-searchMatch-selected': { backgroundColor: 'rgba(255,159,10,0.5)' },
  // The search panel's labels, fields and buttons would take the browser's serif face.
  '.cm-panels, .cm-panels input, .cm-panels button, .cm-panels label': { fontFamily: 'sans-serif', fontSize: '12px' },
  '.cm-panels': { backgroundColor: colours.sidebar, color: colours.text },
  '.cm-panels.cm-panels-top': { borderBottom: '1px solid rgba(255,255,255,0.08)' },
  '.cm-textfield': { backgroundColor: colours.background, color: colours.text, border: '1px solid rgba(255,255,255,0.16)' },
  '.cm-button': { backgroundImage: 'none', backgroundColor: 'rgba(255,255,255,0.06)', color: colours.text,
    border: '1px solid rgba(255,255,255,0.16)' },
  '.cm-foldPlaceholder': { backgroundColor: 'rgba(255,255,255,0.08)', border: 'none', color: colours.secondary },
  '.cm-specialChar': { color: colours.red },
}, { dark: true });

const highlight = HighlightStyle.define([
  { tag: [tags.keyword, tags.modifier, tags.controlKeyword, tags.operatorKeyword], color: '#ff7ab2' },
  { tag: [tags.string, tags.special(tags.string), tags.regexp], color: '#ff8170' },
  { tag: [tags.number, tags.bool, tags.null, tags.atom], color: '#d9c97c' },
  { tag: [tags.comment, tags.lineComment, tags.blockComment], color: '#7f8c98', fontStyle: 'italic' },
  { tag: [tags.typeName, tags.className, tags.namespace], color: '#6bdfff' },
  { tag: [tags.function(tags.variableName), tags.function(tags.propertyName)], color: '#67b7a4' },
  { tag: [tags.definition(tags.variableName), tags.propertyName], color: '#4eb0cc' },
  { tag: [tags.tagName, tags.heading], color: colours.accent, fontWeight: 'bold' },
  { tag: [tags.attributeName, tags.meta, tags.processingInstruction], color: '#fd8f3f' },
  { tag: [tags.link, tags.url], color: colours.blue, textDecoration: 'underline' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strong, fontWeight: 'bold' },
  { tag: tags.invalid, color: colours.red },
  { tag: [tags.inserted], color: colours.green },
  { tag: [tags.deleted], color: colours.red },
]);

function post(message) {
  window.postMessage({ velmarBridge: message }, '*');
}

// A wait of zero ends with the current task (an edit and its caret still go
// together), not behind the timers and the frame that the edit brings.
function schedule(fn, ms) {
  if (ms > 0) return { timeout: setTimeout(fn, ms) };
  const handle = { cancelled: false };
  queueMicrotask(() => { if (!handle.cancelled) fn(); });
  return handle;
}
function cancel(handle) {
  if (handle.timeout !== undefined) clearTimeout(handle.timeout);
  else handle.cancelled = true;
}

const outbox = new Outbox({ post, schedule, cancel });
const documents = new DocumentTable();
const stage = document.getElementById('stage');
let shown = null;       // the record shown in the edit form
let merge = null;       // the comparison, while shown
let language = 'en';

function baseExtensions(lang) {
  return [
    // Only LF ends a line: a lone CR, CR LF and U+2028 stay characters, so
    // offsets are the model's.
    EditorState.lineSeparator.of('\n'),
    EditorState.phrases.of(phrasesFor(lang)),
    EditorView.contentAttributes.of({ spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off' }),
    highlightSpecialChars(),
    theme,
  ];
}

function documentExtensions(config, large) {
  const extensions = [
    ...baseExtensions(config.language),
    history(),
    lineNumbers(),
    drawSelection(),
    rectangularSelection(),
    EditorState.allowMultipleSelections.of(true),
    search({ top: true }),
    keymap.of([...searchKeymap, ...historyKeymap, ...defaultKeymap, indentWithTab]),
    EditorView.updateListener.of(onUpdate),
  ];
  if (!large) {
    extensions.push(highlightActiveLine(), highlightActiveLineGutter(), bracketMatching(), foldGutter(),
      keymap.of(foldKeymap), indentOnInput(), highlightSelectionMatches(), syntaxHighlighting(highlight));
    const name = languageFor(config.path);
    if (name && languages[name]) extensions.push(languages[name]());
  }
  return extensions;
}

function onUpdate(update) {
  const record = shown;
  if (!record || update.view !== view) return;
  if (update.docChanged) {
    documents.noteEdit(record.id);
    outbox.addChanges(record.id, record.generation, update.changes);
  }
  if (update.docChanged || update.selectionSet) notePosition();
}

function notePosition() {
  const record = shown;
  if (!record) return;
  outbox.notePosition(record.id, record.generation, view.state.selection.main.head, view.scrollDOM.scrollTop);
}

const view = new EditorView({ state: EditorState.create({ extensions: baseExtensions('en') }), parent: stage });
view.scrollDOM.addEventListener('scroll', () => { if (shown) notePosition(); }, { passive: true });

// CodeMirror's own style makes its editor "display: flex !important", so
// hiding the edit form needs the same weight.
function showEditForm(visible) {
  if (visible) view.dom.style.removeProperty('display');
  else view.dom.style.setProperty('display', 'none', 'important');
}
showEditForm(false);

// Keeps the shown document's state for its next show.
function stash() {
  outbox.flush();
  if (shown && documents.get(shown.id) === shown) {
    shown.state = view.state;
    shown.scroll = view.scrollDOM.scrollTop;
  }
}

function closeMerge() {
  if (!merge) return;
  merge.view.destroy();
  merge.box.remove();
  merge = null;
}

function clamp(offset, length) {
  return Number.isInteger(offset) ? Math.min(Math.max(0, offset), length) : 0;
}

function show(config) {
  if (config === null || typeof config !== 'object' || typeof config.id !== 'string') throw new TypeError('show');
  const text = typeof config.text === 'string' ? config.text : '';
  const generation = typeof config.generation === 'string' ? config.generation : '';
  stash();
  closeMerge();
  language = config.language === 'de' ? 'de' : 'en';
  let record = documents.get(config.id);
  let scroll;
  switch (documents.decide({ ...config, generation })) {
    case 'keep':
      scroll = record.scroll;
      break;
    case 'rebase':
      record.generation = generation;
      record.editedSinceBarrier = false;
      post({ kind: 'rebase', id: record.id, generation, text: record.state.doc.toString() });
      scroll = record.scroll;
      break;
    default: {
      const large = isLarge(text);
      const state = EditorState.create({
        doc: text,
        selection: EditorSelection.cursor(clamp(config.cursor, text.length)),
        extensions: documentExtensions({ ...config, language }, large),
      });
      record = documents.put(config.id, generation, state);
      record.large = large;
      scroll = typeof config.scroll === 'number' ? config.scroll : 0;
    }
  }
  shown = null;  // a new state is no edit
  if (view.state !== record.state) view.setState(record.state);
  showEditForm(true);
  shown = record;
  if (documents.takeLocation(record.id, config.locationRequest)) {
    const at = clamp(config.cursor, view.state.doc.length);
    view.dispatch({ selection: EditorSelection.cursor(at), effects: EditorView.scrollIntoView(at, { y: 'center' }) });
  } else {
    view.requestMeasure({ read: () => null, write: () => { view.scrollDOM.scrollTop = scroll; } });
  }
  if (config.focus === true) view.focus();
  return true;
}

function compare(config) {
  if (config === null || typeof config !== 'object') throw new TypeError('compare');
  stash();
  closeMerge();
  shown = null;
  showEditForm(false);
  // The pane above labels the two sides.
  const box = document.createElement('div');
  box.className = 'velmar-compare';
  const body = document.createElement('div');
  body.className = 'velmar-compare-body';
  box.appendChild(body);
  stage.appendChild(box);
  // Both sides are read-only: the comparison has no document to report to.
  const side = (text) => ({
    doc: typeof text === 'string' ? text : '',
    extensions: [...baseExtensions(language), lineNumbers(), drawSelection(), search({ top: true }),
      keymap.of([...searchKeymap, ...defaultKeymap]), EditorState.readOnly.of(true),
      syntaxHighlighting(highlight)],
  });
  const mergeView = new MergeView({ a: side(config.local), b: side(config.external), parent: body,
    highlightChanges: true, gutter: true });
  merge = { view: mergeView, box };
  return true;
}

function command(name, nonce) {
  switch (name) {
    case 'clear':
      stash();
      closeMerge();
      shown = null;
      showEditForm(false);
      return true;
    case 'focus':
      if (merge) merge.view.b.focus(); else if (shown) view.focus();
      return true;
    case 'find':
      if (shown) openSearchPanel(view);
      else if (merge) openSearchPanel(merge.view.b);
      return true;
    case 'flush':
      outbox.flush();
      documents.noteBarrier();
      post({ kind: 'barrier', nonce: typeof nonce === 'string' ? nonce : '' });
      return true;
    default:
      return false;
  }
}

function forget(id) {
  outbox.flush();
  if (shown && shown.id === id) {
    shown = null;
    showEditForm(false);
  }
  documents.forget(id);
  return true;
}

const api = Object.freeze({ show, compare, command, forget });
Object.defineProperty(window, 'velmarEditor', { value: api, writable: false, configurable: false });

// The host's calls arrive as a cancelable event whose detail is JSON text;
// cancelling it is the call's success.
document.addEventListener('velmar-host', (event) => {
  let call;
  try { call = JSON.parse(event.detail); } catch (error) { return; }
  if (call === null || typeof call !== 'object') return;
  const name = call.function;
  if (!Object.prototype.hasOwnProperty.call(api, name)) return;
  const args = Array.isArray(call.arguments) ? call.arguments : [];
  try {
    if (api[name](...args) === true) event.preventDefault();
  } catch (error) {
    console.error(error);
  }
});

// Nothing dropped on the page opens: files and links stay where they are.
for (const type of ['dragover', 'drop']) {
  window.addEventListener(type, (event) => {
    if (event.dataTransfer && [...event.dataTransfer.types].includes('Files')) event.preventDefault();
  }, true);
}
document.addEventListener('click', (event) => {
  if (event.target instanceof Element && event.target.closest('a')) event.preventDefault();
}, true);

post({ kind: 'ready' });
