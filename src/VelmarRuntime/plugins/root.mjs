// Velmarix root channel: the conversation the agent's terminal has selected.
import { closeSync, constants, fstatSync, lstatSync, openSync, readSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { randomUUID } from 'node:crypto';

const maximumRecordBytes = 4096;

export function validSessionID(id) {
  return typeof id === 'string' && /^ses[A-Za-z0-9_-]{0,157}$/.test(id);
}

function checkFolder(path) {
  let info;
  try {
    info = lstatSync(dirname(path));
  } catch {
    throw new Error('Invalid Velmarix adapter directory');
  }
  if (!info.isDirectory() || info.uid !== process.getuid() || (info.mode & 0o7777) !== 0o700)
    throw new Error('Invalid Velmarix adapter directory');
}

export function rootChannel(path, identity) {
  const read = () => {
    checkFolder(path);
    let fd;
    try {
      fd = openSync(path, constants.O_RDONLY | constants.O_NOFOLLOW);
    } catch {
      throw new Error('Invalid Velmarix root record');
    }
    let record;
    try {
      const info = fstatSync(fd);
      if (!info.isFile() || info.uid !== process.getuid() || info.size > maximumRecordBytes ||
          (info.mode & 0o7777) !== 0o600)
        throw new Error('Invalid Velmarix root record');
      const buffer = Buffer.alloc(maximumRecordBytes + 1);
      const length = readSync(fd, buffer, 0, buffer.length, 0);
      if (length > maximumRecordBytes) throw new Error('Invalid Velmarix root record');
      try {
        record = JSON.parse(buffer.subarray(0, length).toString('utf8'));
      } catch {
        throw new Error('Invalid Velmarix root record');
      }
    } finally {
      closeSync(fd);
    }
    const recorded = record?.identity;
    const matches = recorded !== null && typeof recorded === 'object' && !Array.isArray(recorded) &&
      Object.keys(identity).every((key) => Object.hasOwn(recorded, key) && recorded[key] === identity[key]);
    const root = record?.root ?? null;
    const pendingID = record?.pendingID ?? null;
    if (!matches || (root !== null && !validSessionID(root)) || (pendingID !== null && !validSessionID(pendingID)))
      throw new Error('Mismatched Velmarix root record');
    return { root, pendingID };
  };

  const write = (root, pendingID = null) => {
    if ((root !== null && !validSessionID(root)) || (pendingID !== null && !validSessionID(pendingID)))
      throw new Error('Invalid Velmarix root identity');
    checkFolder(path);
    const temporary = `${path}.${randomUUID()}.tmp`;
    try {
      writeFileSync(temporary, JSON.stringify({ identity, root, pendingID }), { flag: 'wx', mode: 0o600 });
      renameSync(temporary, path);
    } finally {
      try {
        rmSync(temporary, { force: true });
      } catch {
        // already renamed or gone
      }
    }
  };

  return { read, write };
}
