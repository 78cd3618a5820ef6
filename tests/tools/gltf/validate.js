#!/usr/bin/env node
// Runs the Khronos glTF-Validator on each file given and prints one line per file:
// "FILE errors=E warnings=W", followed by the validator's messages of those two
// severities. Exit status 0 when no file has an error or a warning, 1 otherwise,
// 2 when the validator cannot run.
'use strict';
const fs = require('fs');
const path = require('path');

let validator;
try {
  validator = require(path.join(__dirname, 'node_modules', 'gltf-validator'));
} catch (e) {
  console.error('gltf-validator is not installed: run scripts/setup.sh');
  process.exit(2);
}

async function validate(file) {
  const bytes = new Uint8Array(fs.readFileSync(file));
  const folder = path.dirname(file);
  const report = await validator.validateBytes(bytes, {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) =>
      new Promise((resolve, reject) => {
        fs.readFile(path.join(folder, decodeURIComponent(uri)), (err, data) =>
          err ? reject(err.toString()) : resolve(new Uint8Array(data)));
      }),
  });
  const issues = report.issues;
  console.log(`${file} errors=${issues.numErrors} warnings=${issues.numWarnings}`);
  for (const m of issues.messages) {
    if (m.severity <= 1) console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer || ''}: ${m.message}`);
  }
  return issues.numErrors === 0 && issues.numWarnings === 0;
}

(async () => {
  let clean = true;
  for (const file of process.argv.slice(2)) {
    try {
      clean = (await validate(file)) && clean;
    } catch (e) {
      console.log(`${file} errors=1 warnings=0`);
      console.log(`  error ${e}`);
      clean = false;
    }
  }
  process.exit(clean ? 0 : 1);
})();
