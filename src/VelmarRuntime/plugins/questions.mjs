// Velmarix question-form bridge: OpenCode's question forms as requests of
// the Velmarix question mailbox, and the user's answers back to OpenCode.
import { closeSync, constants, fstatSync, lstatSync, mkdirSync, openSync, readSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { randomUUID } from 'node:crypto';

const maximumFileBytes = 65536;
const leaseMilliseconds = 60000;
const renewBeforeMilliseconds = 30000;
const heartbeatMilliseconds = 8000;
const referenceDateOffset = 978307200;

const segmenter = typeof Intl?.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;
const characters = (text) => (segmenter ? Array.from(segmenter.segment(text)).length : Array.from(text).length);
const isText = (value) => typeof value === 'string';
const isCount = (value) => Number.isInteger(value) && value >= 0;

function readMailboxFile(path) {
  const fd = openSync(path, constants.O_RDONLY | constants.O_NOFOLLOW);
  try {
    const info = fstatSync(fd);
    if (!info.isFile() || info.uid !== process.getuid() || info.size > maximumFileBytes) throw new Error('Invalid mailbox file');
    const buffer = Buffer.alloc(maximumFileBytes + 1);
    const length = readSync(fd, buffer, 0, buffer.length, 0);
    if (length > maximumFileBytes) throw new Error('Invalid mailbox file');
    return JSON.parse(buffer.subarray(0, length).toString('utf8'));
  } finally {
    closeSync(fd);
  }
}

function mailboxAvailable(directory) {
  try {
    mkdirSync(directory, { recursive: true, mode: 0o700 });
    const folder = lstatSync(directory);
    if (!folder.isDirectory() || folder.uid !== process.getuid() || (folder.mode & 0o7777) !== 0o700) return false;
    const heartbeatPath = join(directory, 'heartbeat.json');
    const heartbeat = lstatSync(heartbeatPath);
    if (!heartbeat.isFile() || heartbeat.uid !== process.getuid() || (heartbeat.mode & 0o7777) !== 0o600) return false;
    const value = readMailboxFile(heartbeatPath);
    if (typeof value !== 'number' || !Number.isFinite(value) || value < 0) return false;
    const age = Date.now() - heartbeat.mtimeMs;
    return age >= 0 && age < heartbeatMilliseconds;
  } catch {
    return false;
  }
}

// The mailbox questions of a form, or null when the form must stay in OpenCode.
export function mapForm(form) {
  const fields = form?.fields;
  if (!Array.isArray(fields) || fields.length < 1 || fields.length > 4) return null;
  const questions = [];
  for (const field of fields) {
    if (field === null || typeof field !== 'object') return null;
    if (field.type !== 'string' && field.type !== 'multiselect') return null;
    if (field.hidden || field.when !== undefined || !isText(field.key) || field.key === '') return null;
    const options = field.options;
    if (!Array.isArray(options) || options.length < 2 || options.length > 8) return null;
    const labels = new Set();
    const values = new Set();
    const mapped = [];
    for (const option of options) {
      if (option === null || typeof option !== 'object' || !isText(option.value) || !isText(option.label)) return null;
      const labelLength = characters(option.label);
      if (labelLength < 1 || labelLength > 500) return null;
      if (option.description !== undefined && (!isText(option.description) || characters(option.description) > 4000))
        return null;
      if (labels.has(option.label) || values.has(option.value)) return null;
      labels.add(option.label);
      values.add(option.value);
      mapped.push(option.description === undefined ? { label: option.label } : { label: option.label, description: option.description });
    }
    const question = isText(field.description) ? field.description : isText(field.title) ? field.title : form.title;
    if (!isText(question) || characters(question) < 1 || characters(question) > 4000) return null;
    const entry = { question, options: mapped, multiSelect: field.type === 'multiselect' };
    if (isText(field.description) && isText(field.title) && characters(field.title) <= 100) entry.header = field.title;
    if (field.type === 'multiselect') {
      if (field.minItems !== undefined && !isCount(field.minItems)) return null;
      if (field.maxItems !== undefined && !isCount(field.maxItems)) return null;
      const minimum = field.minItems ?? 0;
      const maximum = Math.min(field.maxItems ?? options.length, options.length);
      if (minimum > maximum) return null;
      entry.minimumSelections = minimum;
      entry.maximumSelections = maximum;
    }
    questions.push(entry);
  }
  if (new Set(questions.map((q) => q.question)).size !== questions.length) return null;
  return questions;
}

function answerOf(entry, reply) {
  const answers = reply.answers;
  if (!Array.isArray(answers) || answers.length !== entry.fields.length) return null;
  const answer = {};
  for (let index = 0; index < answers.length; index += 1) {
    const chosen = answers[index];
    const field = entry.fields[index];
    const question = entry.questions[index];
    if (!Array.isArray(chosen) || !chosen.every((i) => Number.isInteger(i) && i >= 0 && i < field.options.length)) return null;
    if (new Set(chosen).size !== chosen.length) return null;
    if (chosen.length < (question.minimumSelections ?? 1) || chosen.length > (question.maximumSelections ?? 1)) return null;
    answer[field.key] = field.type === 'multiselect' ? chosen.map((i) => field.options[i].value) : field.options[chosen[0]].value;
  }
  return answer;
}

const unwrap = (answer) =>
  answer && typeof answer === 'object' && !Array.isArray(answer) && Object.hasOwn(answer, 'data') ? answer.data : answer;

export function questionBridge(ctx, agentID, directory) {
  const entries = new Map();  // form id → entry
  const dismissed = new Set();

  const removeFiles = (entry) => {
    for (const path of [entry.requestPath, entry.replyPath]) {
      try {
        rmSync(path, { force: true });
      } catch {
        // nothing to remove
      }
    }
  };

  const publish = (entry) => {
    const expiry = Date.now() + leaseMilliseconds;
    const request = JSON.stringify({
      id: entry.id,
      producerPID: process.pid,
      agentID,
      toolUseID: entry.formID,
      questions: entry.questions,
      retainsAnswerUntilResolved: true,
      expiresAt: expiry / 1000 - referenceDateOffset,
    });
    if (Buffer.byteLength(request) > maximumFileBytes) return false;
    const temporary = join(directory, `${randomUUID().toLowerCase()}.tmp`);
    try {
      writeFileSync(temporary, request, { flag: 'wx', mode: 0o600 });
      renameSync(temporary, entry.requestPath);
      entry.expiry = expiry;
      return true;
    } catch {
      return false;
    } finally {
      try {
        rmSync(temporary, { force: true });
      } catch {
        // renamed
      }
    }
  };

  const settle = (entry) => {
    entries.delete(entry.formID);
    dismissed.add(entry.formID);
    removeFiles(entry);
  };

  const synchronize = async (forms) => {
    const open = new Map();
    for (const form of Array.isArray(forms) ? forms : []) if (form && isText(form.id)) open.set(form.id, form);

    for (const entry of [...entries.values()]) {
      const form = open.get(entry.formID);
      if (!form || JSON.stringify(form.fields) !== entry.fieldsText) {
        entries.delete(entry.formID);
        removeFiles(entry);
        continue;
      }
      let reply = null;
      try {
        reply = readMailboxFile(entry.replyPath);
      } catch {
        reply = null;
      }
      if (reply && isText(reply.requestID) && reply.requestID.toLowerCase() === entry.id && reply.answers !== undefined) {
        const answer = answerOf(entry, reply);
        let settled = false;
        if (answer) {
          try {
            const current = unwrap(await ctx.session.form.get({ sessionID: form.sessionID, formID: entry.formID }));
            const pending = current && (current.status === undefined || current.status === 'pending');
            if (!pending || JSON.stringify(current.fields) !== entry.fieldsText) {
              settled = true;
            } else {
              await ctx.session.form.reply({ sessionID: form.sessionID, formID: entry.formID, answer });
              settled = true;
            }
          } catch {
            settled = false;
          }
        }
        if (settled) {
          settle(entry);
          continue;
        }
      }
      if (reply) {
        try {
          rmSync(entry.replyPath, { force: true });
        } catch {
          // gone
        }
      }
      if (entry.expiry - Date.now() < renewBeforeMilliseconds && mailboxAvailable(directory)) publish(entry);
    }

    for (const form of open.values()) {
      if (entries.has(form.id) || dismissed.has(form.id)) continue;
      const questions = mapForm(form);
      if (!questions) continue;
      if (!mailboxAvailable(directory)) break;
      const id = randomUUID().toLowerCase();
      const entry = {
        id,
        formID: form.id,
        fieldsText: JSON.stringify(form.fields),
        fields: form.fields,
        questions,
        requestPath: join(directory, `${id}.request.json`),
        replyPath: join(directory, `${id}.reply.json`),
        expiry: 0,
      };
      if (publish(entry)) entries.set(form.id, entry);
    }
    for (const formID of [...dismissed]) if (!open.has(formID)) dismissed.delete(formID);
  };

  const dispose = () => {
    for (const entry of entries.values()) removeFiles(entry);
    entries.clear();
    dismissed.clear();
  };

  return { synchronize, dispose };
}
