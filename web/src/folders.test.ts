import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { parseSync } from 'vite';
import { describe, expect, it } from 'vitest';

// The folders of the front end stand in layers: a folder may use the ones
// below it, never one that uses it back, so each can be read, changed and
// tested knowing only what lies under it. Tests and their support stand
// outside the layers.

const SRC = import.meta.dirname;

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** The folder right under src/ that holds `path`; "." for a file of src/ itself. */
function folderOf(path: string): string {
  const parts = relative(SRC, path).split(sep);
  return parts.length > 1 ? parts[0]! : '.';
}

/** Every module `file` names in an import, a re-export or a dynamic import(), as the bundler reads them. */
function importedSpecifiers(file: string): string[] {
  const source = readFileSync(file, 'utf8');
  const { module, errors } = parseSync(file, source);
  if (errors.length > 0) throw new Error(`${file}: ${errors.map((e) => e.message).join('; ')}`);
  return [
    ...module.staticImports.map((entry) => ({ at: entry.start, spec: entry.moduleRequest.value })),
    ...module.staticExports.flatMap((entry) =>
      entry.entries.slice(0, 1).flatMap((item) => (item.moduleRequest ? [{ at: entry.start, spec: item.moduleRequest.value }] : [])),
    ),
    // A dynamic import's request is an expression: only a plain string names a module.
    ...module.dynamicImports.flatMap((entry) => {
      const request = source.slice(entry.moduleRequest.start, entry.moduleRequest.end);
      return /^(['"])[^'"]*\1$/.test(request) ? [{ at: entry.start, spec: request.slice(1, -1) }] : [];
    }),
  ]
    .sort((a, b) => a.at - b.at)
    .map((entry) => entry.spec);
}

type Edges = Map<string, Map<string, string[]>>;

/** Folder to folder, each with the imports that make the link ("file: specifier"). */
function folderEdges(files: readonly string[]): Edges {
  const edges: Edges = new Map();
  for (const file of files) {
    const from = folderOf(file);
    if (!edges.has(from)) edges.set(from, new Map());
    for (const spec of importedSpecifiers(file)) {
      if (!spec.startsWith('.')) continue;
      const to = folderOf(resolve(dirname(file), spec));
      if (to === from) continue;
      const out = edges.get(from)!;
      if (!out.has(to)) out.set(to, []);
      out.get(to)!.push(`${relative(SRC, file)}: ${spec}`);
    }
  }
  return edges;
}

/** The groups of folders that reach each other (Tarjan), only those of more than one. */
function folderCycles(edges: Edges): string[][] {
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const groups: string[][] = [];
  const visit = (node: string) => {
    index.set(node, index.size);
    low.set(node, index.get(node)!);
    stack.push(node);
    for (const next of edges.get(node)?.keys() ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (stack.includes(next)) {
        low.set(node, Math.min(low.get(node)!, index.get(next)!));
      }
    }
    if (low.get(node) !== index.get(node)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      group.push(member);
    } while (member !== node);
    if (group.length > 1) groups.push(group.sort());
  };
  for (const node of [...edges.keys()].sort()) if (!index.has(node)) visit(node);
  return groups;
}

/** Each group with the imports that tie it together, for the message of a failure. */
function describeCycles(edges: Edges): string[] {
  return folderCycles(edges).map((group) => {
    const links = group.flatMap((from) =>
      [...(edges.get(from) ?? new Map<string, string[]>())]
        .filter(([to]) => group.includes(to))
        .map(([to, imports]) => `  ${from} -> ${to} (${imports.join(', ')})`),
    );
    return [`${group.join(', ')}:`, ...links].join('\n');
  });
}

describe('folders of the front end', () => {
  it('finds a cycle, so the check below can see one', () => {
    const edges: Edges = new Map([
      ['a', new Map([['b', ['a/x.ts: ../b/y']]])],
      ['b', new Map([['c', ['b/y.ts: ../c/z']]])],
      ['c', new Map([['a', ['c/z.ts: ../a/x']], ['d', ['c/z.ts: ../d/w']]])],
      ['d', new Map()],
    ]);
    expect(folderCycles(edges)).toEqual([['a', 'b', 'c']]);
    expect(folderCycles(new Map([['a', new Map([['b', []]])], ['b', new Map()]]))).toEqual([]);
  });

  it('reads imports, type imports, re-exports and dynamic imports, not words in comments or strings', () => {
    const dir = mkdtempSync(join(tmpdir(), 'folders-'));
    const file = join(dir, 'sample.tsx');
    writeFileSync(
      file,
      [
        "// import { old } from '../comment';",
        "import type { A } from '../types';",
        "import '../styles.css';",
        "export { B } from './b';",
        "export * from '../all';",
        "const text = \"import { c } from '../string'\";",
        "const later = () => import('../lazy');",
        'export const view = <p>{text}</p>;',
      ].join('\n'),
    );
    try {
      expect(importedSpecifiers(file)).toEqual(['../types', '../styles.css', './b', '../all', '../lazy']);
    } finally {
      rmSync(dir, { recursive: true });
    }
  });

  it('import no folder that imports them back', () => {
    expect(describeCycles(folderEdges(sourceFiles(SRC)))).toEqual([]);
  });
});
