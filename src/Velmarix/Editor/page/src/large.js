// Above this many UTF-8 bytes the editor drops what costs per line: the
// syntax tree, bracket matching, the active-line highlight and folding.
export const largeModeBytes = 2097152;

// The UTF-8 length of a JavaScript string; a lone surrogate counts as the
// three bytes of U+FFFD that the model stores for it.
export function utf8Length(text) {
  let bytes = 0;
  const n = text.length;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < n) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) { bytes += 4; i++; } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

export function isLarge(text) {
  // Every UTF-16 unit is at most three bytes, so short texts need no count.
  if (text.length * 3 <= largeModeBytes) return false;
  if (text.length > largeModeBytes) return true;
  return utf8Length(text) > largeModeBytes;
}
