// What the page owes the application: the edits of the shown document,
// composed into one batch, and its latest caret and scroll position. Both
// go out together at most every `interval` ms, and at once on `flush()`,
// edits always before the position. The first item after a quiet interval
// goes at the end of the current task, so a single keystroke reaches the
// model without waiting out the interval; what follows within the interval
// waits for its end.

export function changeList(changes) {
  const list = [];
  changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    list.push({ from: fromA, to: toA, text: inserted.toString() });
  });
  return list;
}

export class Outbox {
  // `post(message)` sends; `schedule(fn, ms)` and `cancel(handle)` are the
  // page's timers (setTimeout and clearTimeout in the page), `now()` its
  // monotonic clock in ms.
  constructor({ post, schedule, cancel, now = () => performance.now(), interval = 50 }) {
    this.post = post;
    this.schedule = schedule;
    this.cancel = cancel;
    this.now = now;
    this.interval = interval;
    this.timer = null;
    this.lastPost = null;  // when the last message went out
    this.document = null;  // {id, generation} the pending items belong to
    this.changes = null;   // a composed ChangeSet
    this.position = null;  // {cursor, scroll}
  }

  addChanges(id, generation, changes) {
    this.switchTo(id, generation);
    this.changes = this.changes ? this.changes.compose(changes) : changes;
    this.arm();
  }

  notePosition(id, generation, cursor, scroll) {
    this.switchTo(id, generation);
    this.position = { cursor, scroll };
    this.arm();
  }

  // Pending items of another document or generation go out first.
  switchTo(id, generation) {
    if (this.document && (this.document.id !== id || this.document.generation !== generation)) this.flush();
    this.document = { id, generation };
  }

  arm() {
    if (this.timer !== null) return;
    const since = this.lastPost === null ? Infinity : this.now() - this.lastPost;
    const wait = since >= this.interval ? 0 : this.interval - since;
    this.timer = this.schedule(() => { this.timer = null; this.flush(); }, wait);
  }

  get empty() { return this.changes === null && this.position === null; }

  flush() {
    if (this.timer !== null) { this.cancel(this.timer); this.timer = null; }
    const target = this.document;
    const changes = this.changes;
    const position = this.position;
    this.changes = null;
    this.position = null;
    if (!target) return;
    if (changes && !changes.empty) {
      this.post({ kind: 'changes', id: target.id, generation: target.generation, changes: changeList(changes) });
      this.lastPost = this.now();
    }
    if (position) {
      this.post({ kind: 'position', id: target.id, generation: target.generation,
        cursor: position.cursor, scroll: position.scroll });
      this.lastPost = this.now();
    }
  }
}
