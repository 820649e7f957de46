// Joins ES modules into one classic script, for where browsers load no modules: the page as
// one file opened from disk (file://), and the sound player, which the page also loads as a
// classic script where there is no AudioWorklet. Each module comes once, after every module
// it imports; its import statements go, and so does the `export` before its declarations.
// The whole runs in strict mode inside one block, so that nothing it declares is a global.
//
// In one scope the modules' top-level names must all differ. Inside the block, a name
// declared twice is a syntax error, which fails the join, as does every form the join does
// not handle: default and namespace imports and exports, renamed or re-exported names, an
// import of a name its module does not export, import cycles, `var` (it would leave the
// block), import() and import.meta. Needs nothing but node.
//
//   node scripts/join-modules.mjs ENTRY OUT
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

export class JoinError extends Error {}

// import { a, b } from './file.mjs';  (the braces may span lines)
const ImportStatement = /^import\s*\{([^}]*)\}\s*from\s*(['"])(\.{1,2}\/[^'"]+)\2\s*;[ \t]*$/gm;
// export before a declaration of one name
const ExportedDeclaration = /^export\s+((?:async\s+)?function\s*\*?\s*|class\s+|const\s+|let\s+)([A-Za-z_$][\w$]*)/gm;
const Identifier = /^[A-Za-z_$][\w$]*$/;

function lineOf(text, index) {
  return text.slice(0, index).split('\n').length;
}

// One module: its text with the import statements blanked (lines kept, so that line numbers
// hold) and `export` taken from its declarations, what it imports, and what it exports.
function readModule(file, name) {
  const text = fs.readFileSync(file, 'utf8');
  const fail = (index, why) => { throw new JoinError(`${name}:${lineOf(text, index)}: ${why}`); };
  const imports = [];
  let body = text.replace(ImportStatement, (statement, list, quote, specifier, at) => {
    const names = list.split(',').map((n) => n.trim()).filter((n) => n !== '');
    for (const n of names) if (!Identifier.test(n)) fail(at, `cannot join an import of "${n}": import names as they are exported`);
    if (names.length === 0) fail(at, 'an import of no names');
    imports.push({ names, file: path.resolve(path.dirname(file), specifier), at: lineOf(text, at) });
    return statement.replace(/[^\n]/g, '');
  });
  const exports = new Set();
  body = body.replace(ExportedDeclaration, (declaration, keyword, exported) => {
    exports.add(exported);
    return `${keyword}${exported}`;
  });
  for (const [pattern, why] of [
    [/^[ \t]*(import|export)\b(?!\s*\()(?!\.meta)/m,
      'the join handles only `import { a, b } from \'./file.mjs\';` and `export` before a function, class, const or let of one name'],
    [/\bimport\s*\(/, 'cannot join a module that imports at run time'],
    [/\bimport\.meta\b/, 'cannot join a module that reads import.meta'],
    [/^[ \t]*var\s/m, 'use let or const: a var would leave the joined block'],
  ]) {
    const m = pattern.exec(body);
    if (m) fail(m.index, `${why}: ${text.slice(m.index).split('\n')[0].trim()}`);
  }
  return { file, name, body, imports, exports };
}

// The script: the entry's modules in an order where each comes after those it imports.
export function joinModules(entry) {
  const base = path.dirname(path.resolve(entry));
  const modules = new Map();  // file -> module, in the order they are joined
  const visiting = [];
  const visit = (file) => {
    if (modules.has(file)) return modules.get(file);
    const name = path.relative(base, file).split(path.sep).join('/');
    if (visiting.includes(file)) {
      const cycle = [...visiting.slice(visiting.indexOf(file)), file].map((f) => path.relative(base, f));
      throw new JoinError(`cannot join modules that import each other: ${cycle.join(' -> ')}`);
    }
    if (!fs.existsSync(file)) throw new JoinError(`${name}: no such module`);
    visiting.push(file);
    const module = readModule(file, name);
    for (const { names, file: from, at } of module.imports) {
      const imported = visit(from);
      for (const n of names) {
        if (!imported.exports.has(n)) throw new JoinError(`${name}:${at}: ${imported.name} does not export ${n}`);
      }
    }
    visiting.pop();
    modules.set(file, module);
    return module;
  };
  visit(path.resolve(entry));

  const parts = ["'use strict';\n{\n"];
  let line = 3;
  const starts = [];  // [first line, module] in the joined script
  for (const module of modules.values()) {
    parts.push(`// --- ${module.name} ---\n`);
    line++;
    starts.push([line, module]);
    const body = module.body.endsWith('\n') ? module.body : `${module.body}\n`;
    parts.push(body);
    line += body.split('\n').length - 1;
  }
  parts.push('}\n');
  const script = parts.join('');

  // The engine's own parse finds the names declared twice, and whatever import or export
  // is left.
  try {
    new vm.Script(script, { filename: 'joined' });
  } catch (e) {
    if (!(e instanceof SyntaxError)) throw e;
    const at = Number((/^joined:(\d+)/.exec(e.stack) || [])[1]);
    const [first, module] = starts.filter(([start]) => start <= at).pop() || [1, null];
    const where = module ? `${module.name}:${at - first + 1}` : `line ${at} of the joined script`;
    throw new JoinError(`${where}: ${e.message}`);
  }
  return script;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [entry, out] = process.argv.slice(2);
  if (!entry || !out) {
    console.error('usage: node scripts/join-modules.mjs ENTRY OUT');
    process.exit(2);
  }
  try {
    fs.writeFileSync(out, joinModules(entry));
  } catch (e) {
    if (!(e instanceof JoinError)) throw e;
    console.error(`join-modules: ${e.message}`);
    process.exit(1);
  }
}
