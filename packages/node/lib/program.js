'use strict';
// Where the program for this platform is: in the package of its own that
// npm installs beside this one as an optional dependency, the one whose
// `os` and `cpu` fields match the machine (npm passes over the others).
// The platform and module resolution come in as `env` so that every branch
// can be exercised on any machine.

const path = require('node:path');

const PLATFORMS = {
  'linux-x64': { name: 'quenfold-silence-linux-x64', file: ['bin', 'quenfold-silence'] },
  'win32-x64': { name: 'quenfold-silence-win32-x64', file: ['bin', 'quenfold-silence.exe'] },
};

// In a packaged Electron app the node_modules folder sits inside the
// archive app.asar, whose files Electron's fs can read but no system call
// can start. electron-builder and Electron Forge put the files matched by
// their unpack pattern in app.asar.unpacked beside it, at the same place.
function unpackedPath(file, platform) {
  const sep = platform === 'win32' ? '[\\\\/]' : '/';
  return file.replace(new RegExp(`(${sep})app\\.asar(?=${sep})`), '$1app.asar.unpacked');
}

// The program's path for env.platform and env.arch, or an Error that says
// why there is none.
function bundledProgram(env) {
  const key = `${env.platform}-${env.arch}`;
  const entry = PLATFORMS[key];
  if (!entry) {
    throw new Error(`quenfold-silence: no program for ${key}: the program is built for linux-x64 and win32-x64 only; pass programPath to run one of your own`);
  }
  let manifest;
  try {
    manifest = env.resolve(`${entry.name}/package.json`);
  } catch (err) {
    throw new Error(`quenfold-silence: the package ${entry.name}, which holds the program for ${key}, is not installed; ` +
      'npm installs it with quenfold-silence unless optional dependencies are left out (--omit=optional, --no-optional): ' +
      `install it (npm install ${entry.name}) or pass programPath`, { cause: err });
  }
  const join = (env.platform === 'win32' ? path.win32 : path.posix).join;
  const file = join(manifest, '..', ...entry.file);
  return env.electron ? unpackedPath(file, env.platform) : file;
}

module.exports = { PLATFORMS, bundledProgram, unpackedPath };
