// The documents the page keeps between renders, one record per id with its
// editor state (and so its undo history), and the rules by which a `show`
// keeps the page's own text, takes the model's, or answers "rebase".

export class DocumentTable {
  constructor() {
    this.records = new Map();
  }

  get(id) { return this.records.get(id); }

  // `state` is anything with a `doc` whose toString() is the text.
  put(id, generation, state) {
    // A location request handled for an earlier generation stays handled.
    const previous = this.records.get(id);
    const record = { id, generation, state, editedSinceBarrier: false,
      handledLocation: previous ? previous.handledLocation : null, scroll: 0 };
    this.records.set(id, record);
    return record;
  }

  forget(id) { this.records.delete(id); }

  // A user edit of the document, reported or not yet.
  noteEdit(id) {
    const record = this.records.get(id);
    if (record) record.editedSinceBarrier = true;
  }

  // After the page answered a barrier the model holds every edit so far.
  noteBarrier() {
    for (const record of this.records.values()) record.editedSinceBarrier = false;
  }

  // What a `show(config)` does with the kept record of its id:
  //   'keep'   - same generation: within one the model's text only lags behind the page's;
  //   'rebase' - a newer disk version replaced "previousText" while the page
  //              holds edits the model has not seen and its text differs;
  //   'take'   - anything else: the configuration's text.
  decide(config) {
    const record = this.records.get(config.id);
    if (!record) return 'take';
    if (record.generation === config.generation) return 'keep';
    if (typeof config.previousText === 'string' && record.editedSinceBarrier &&
        record.state.doc.toString() !== config.previousText) return 'rebase';
    return 'take';
  }

  // Whether a location request still has to move the caret, marking it handled.
  takeLocation(id, request) {
    const record = this.records.get(id);
    if (!record || typeof request !== 'string' || request === '') return false;
    if (record.handledLocation === request) return false;
    record.handledLocation = request;
    return true;
  }
}
