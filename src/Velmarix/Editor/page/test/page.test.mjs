import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorState, ChangeSet, Text } from '@codemirror/state';

import { Outbox, changeList } from '../src/outbox.js';
import { DocumentTable } from '../src/documents.js';
import { languageFor } from '../src/languages.js';
import { isLarge, utf8Length, largeModeBytes } from '../src/large.js';

function manualTimers() {
  const timers = new Map();
  const delays = [];
  let next = 1;
  return {
    delays,
    schedule: (fn, ms) => { const id = next++; timers.set(id, fn); delays.push(ms); return id; },
    cancel: (id) => { timers.delete(id); },
    fire() { const due = [...timers.values()]; timers.clear(); for (const fn of due) fn(); },
    get count() { return timers.size; },
  };
}

// Applies a posted batch as the model does: ranges into the text before it,
// ascending and not overlapping, applied from the end.
function applyBatch(text, changes) {
  let out = text;
  let last = Infinity;
  for (const change of [...changes].reverse()) {
    assert.ok(change.to <= last, 'ranges ascend and do not overlap');
    last = change.from;
    out = out.slice(0, change.from) + change.text + out.slice(change.to);
  }
  return out;
}

test('edits within one interval go out as one batch that the model can replay', () => {
  const timers = manualTimers();
  const posted = [];
  const outbox = new Outbox({ post: (m) => posted.push(m), ...timers });
  const start = 'line one\r\nline\u2028two\rend';
  let state = EditorState.create({ doc: start, extensions: EditorState.lineSeparator.of('\n') });
  const edits = [
    { from: 0, insert: 'A' },
    { from: 15, to: 17 },
    { from: 3, insert: 'é👍' },
    { from: state.doc.length + 1, insert: '\n' },
  ];
  for (const spec of edits) {
    const tr = state.update({ changes: spec });
    state = tr.state;
    outbox.addChanges('doc', 'g1', tr.changes);
  }
  outbox.notePosition('doc', 'g1', 7, 12.5);
  assert.equal(posted.length, 0);
  assert.equal(timers.count, 1, 'one timer for the whole batch');
  timers.fire();
  assert.deepEqual(posted.map((m) => m.kind), ['changes', 'position']);
  assert.equal(posted[0].id, 'doc');
  assert.equal(posted[0].generation, 'g1');
  assert.equal(applyBatch(start, posted[0].changes), state.doc.toString());
  assert.deepEqual(posted[1], { kind: 'position', id: 'doc', generation: 'g1', cursor: 7, scroll: 12.5 });
  timers.fire();
  assert.equal(posted.length, 2, 'nothing left to send');
});

test('the first edit after a quiet interval goes at once, what follows waits out the interval', () => {
  const timers = manualTimers();
  const posted = [];
  let clock = 1000;
  const outbox = new Outbox({ post: (m) => posted.push(m), ...timers, now: () => clock });
  const doc = Text.of(['abc']);
  const key = (at) => ChangeSet.of({ from: at, insert: 'k' }, doc.length + at);
  // A keystroke after a quiet page, and its caret from the same update, go out together.
  outbox.addChanges('d', 'g1', key(0));
  outbox.notePosition('d', 'g1', 1, 0);
  assert.deepEqual(timers.delays, [0]);
  timers.fire();
  assert.deepEqual(posted.map((m) => m.kind), ['changes', 'position']);
  // Keys within the interval wait for its end and go as one batch.
  clock += 10;
  outbox.addChanges('d', 'g1', key(1));
  clock += 15;
  outbox.addChanges('d', 'g1', key(2));
  assert.deepEqual(timers.delays, [0, 40], 'one timer, to the end of the interval');
  timers.fire();
  assert.equal(posted.length, 3);
  assert.deepEqual(posted[2].changes, [{ from: 1, to: 1, text: 'kk' }]);
  // A barrier's flush counts as a message: a key right after it waits too.
  clock += 50;
  outbox.notePosition('d', 'g1', 3, 0);
  outbox.flush();
  clock += 5;
  outbox.addChanges('d', 'g1', key(3));
  assert.equal(timers.delays.at(-1), 45);
  timers.fire();
  clock += 500;
  outbox.addChanges('d', 'g1', key(4));
  assert.equal(timers.delays.at(-1), 0, 'quiet again');
});

test('a flush sends at once, and a new document or generation first sends the old one', () => {
  const timers = manualTimers();
  const posted = [];
  const outbox = new Outbox({ post: (m) => posted.push(m), ...timers });
  const doc = Text.of(['abc']);
  outbox.addChanges('a', 'g1', ChangeSet.of({ from: 1, insert: 'x' }, doc.length));
  outbox.notePosition('b', 'g1', 0, 0);
  assert.deepEqual(posted.map((m) => [m.kind, m.id]), [['changes', 'a']]);
  outbox.notePosition('b', 'g2', 1, 0);
  assert.deepEqual(posted.map((m) => [m.kind, m.id, m.generation]),
    [['changes', 'a', 'g1'], ['position', 'b', 'g1']]);
  outbox.flush();
  assert.equal(timers.count, 0, 'the flush cancels the timer');
  assert.deepEqual(posted.at(-1), { kind: 'position', id: 'b', generation: 'g2', cursor: 1, scroll: 0 });
  // Edits that cancel out post no empty batch.
  const insert = ChangeSet.of({ from: 0, insert: 'q' }, 3);
  outbox.addChanges('a', 'g1', insert);
  outbox.addChanges('a', 'g1', ChangeSet.of({ from: 0, to: 1 }, 4));
  outbox.flush();
  assert.equal(posted.at(-1).kind, 'position');
  assert.deepEqual(changeList(ChangeSet.of([{ from: 0, to: 1, insert: 'Z' }, { from: 2, insert: 'Y' }], 3)),
    [{ from: 0, to: 1, text: 'Z' }, { from: 2, to: 2, text: 'Y' }]);
});

test('show keeps, takes or rebases by generation, edits since the barrier and previous text', () => {
  const state = (text) => EditorState.create({ doc: text });
  const cases = [
    // name, kept text, edited after the last barrier, config, expected
    ['unknown id', null, false, { id: 'other', generation: 'g2', text: 'x' }, 'take'],
    ['same generation keeps the page text', 'typed', true, { id: 'd', generation: 'g1', text: 'old' }, 'keep'],
    ['same generation without edits', 'base', false, { id: 'd', generation: 'g1', text: 'base', previousText: 'x' }, 'keep'],
    ['new generation without previous text', 'typed', true, { id: 'd', generation: 'g2', text: 'disk' }, 'take'],
    ['typed after the barrier', 'base+typed', true, { id: 'd', generation: 'g2', text: 'disk', previousText: 'base' }, 'rebase'],
    ['typed before the barrier', 'base+typed', false, { id: 'd', generation: 'g2', text: 'disk', previousText: 'base' }, 'take'],
    ['undone back to previous text', 'base', true, { id: 'd', generation: 'g2', text: 'disk', previousText: 'base' }, 'take'],
    ['previous text of another type', 'typed', true, { id: 'd', generation: 'g2', text: 'disk', previousText: 7 }, 'take'],
  ];
  for (const [name, kept, edited, config, expected] of cases) {
    const table = new DocumentTable();
    if (kept !== null) {
      table.put('d', 'g1', state(kept));
      if (edited) table.noteEdit('d');
    }
    assert.equal(table.decide(config), expected, name);
  }
});

test('a document refreshed twice while hidden takes the newest text, and a barrier clears every edit mark', () => {
  const table = new DocumentTable();
  table.put('a', 'g1', EditorState.create({ doc: 'mine' }));
  table.put('b', 'g1', EditorState.create({ doc: 'other' }));
  table.noteEdit('a');
  table.noteEdit('b');
  // Each refresh polls behind a barrier first.
  table.noteBarrier();
  assert.equal(table.decide({ id: 'a', generation: 'g3', text: 'disk 2', previousText: 'disk 1' }), 'take');
  assert.equal(table.decide({ id: 'b', generation: 'g2', text: 'disk', previousText: 'base' }), 'take');
  table.forget('a');
  assert.equal(table.get('a'), undefined);
});

test('a location request moves the caret once per document, across generations', () => {
  const table = new DocumentTable();
  table.put('d', 'g1', EditorState.create({ doc: '' }));
  assert.equal(table.takeLocation('d', ''), false);
  assert.equal(table.takeLocation('d', 'r1'), true);
  assert.equal(table.takeLocation('d', 'r1'), false);
  table.put('d', 'g2', EditorState.create({ doc: 'new' }));
  assert.equal(table.takeLocation('d', 'r1'), false, 'handled before the new text came');
  assert.equal(table.takeLocation('d', 'r2'), true);
  assert.equal(table.takeLocation('missing', 'r3'), false);
});

test('languages come from the file name, then the extension', () => {
  const cases = [
    ['src/app.ts', 'typescript'], ['View.tsx', 'tsx'], ['a.jsx', 'jsx'], ['index.mjs', 'javascript'],
    ['package.json', 'json'], ['tool.py', 'python'], ['src/Main.cpp', 'cpp'], ['x.h', 'cpp'], ['lib.rs', 'rust'],
    ['main.go', 'go'], ['A.java', 'java'], ['README.md', 'markdown'], ['page.HTML', 'html'], ['s.css', 'css'],
    ['a.xml', 'xml'], ['ci.yml', 'yaml'], ['q.sql', 'sql'], ['run.sh', 'shell'], ['Cargo.toml', 'toml'],
    ['Dockerfile', 'dockerfile'], ['docker/Dockerfile.dev', 'dockerfile'], ['CMakeLists.txt', 'cmake'],
    ['x.cmake', 'cmake'], ['fix.patch', 'diff'], ['init.lua', 'lua'], ['Gemfile', 'ruby'], ['App.swift', 'swift'],
    ['win\\path\\tool.py', 'python'],
    ['notes.txt', null], ['LICENSE', null], ['.gitignore', null], ['archive.tar.gz', null], ['', null], [null, null],
  ];
  for (const [path, expected] of cases) assert.equal(languageFor(path), expected, String(path));
});

test('large mode starts one UTF-8 byte above 2 MiB', () => {
  assert.equal(largeModeBytes, 2097152);
  const cases = [
    ['a'.repeat(2097152), false],
    ['a'.repeat(2097153), true],
    ['é'.repeat(1048576), false],
    ['é'.repeat(1048576) + 'a', true],
    ['€'.repeat(699050) + 'aa', false],
    ['€'.repeat(699051), true],
    ['👍'.repeat(524288), false],
    ['👍'.repeat(524288) + 'a', true],
    ['', false],
  ];
  for (const [text, expected] of cases) assert.equal(isLarge(text), expected, `${text.length} units`);
  assert.equal(utf8Length('a\u00e9\u20ac\ud83d\udc4d\ud800'), 1 + 2 + 3 + 4 + 3);
});
