import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { commands } from './commands';

// The back end's command table (src/lib/commands.cpp) and this page's command
// layer name the same commands with the same argument keys, and nothing but
// this test keeps them equal: a name or a key that drifts on one side would
// only show as "invalid args" or "not found" in the running window.

const LIB = join(import.meta.dirname, '../../../src/lib');

function cppSource(file: string): string {
  return readFileSync(join(LIB, file), 'utf8');
}

/** The index just past the brace that closes the one at `open`, stepping over strings and comments. */
function closingBrace(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'") {
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === '\\') i++;
    } else if (c === '/' && text[i + 1] === '/') {
      i = text.indexOf('\n', i);
      if (i < 0) break;
    } else if (c === '/' && text[i + 1] === '*') {
      i = text.indexOf('*/', i) + 1;
    } else if (c === '{') {
      depth++;
    } else if (c === '}' && --depth === 0) {
      return i + 1;
    }
  }
  throw new Error(`unbalanced braces after offset ${open}`);
}

interface CppFunction {
  file: string;
  start: number;
  end: number;
  body: string;
}

/** The names of src/lib/commands.cpp's table, each with the function that answers it (null for none). */
function cppTable(): Map<string, string | null> {
  const text = cppSource('commands.cpp');
  const table = text.slice(text.indexOf('kCommands{{'), text.indexOf('}};'));
  const entries = [...table.matchAll(/\{"(\w+)",\s*([\w:]+)\}/g)];
  return new Map(entries.map(([, name, fn]) => [name!, fn === 'nullptr' ? null : fn!.split('::').pop()!]));
}

/**
 * Every function of src/lib that takes the command's context, by name: the
 * command functions and the helpers they hand their context to.
 */
function cppFunctions(): { byName: Map<string, CppFunction[]>; reads: Array<{ file: string; at: number; key: string }> } {
  const byName = new Map<string, CppFunction[]>();
  const reads: Array<{ file: string; at: number; key: string }> = [];
  for (const file of readdirSync(LIB).filter((f) => f.endsWith('.cpp'))) {
    const text = cppSource(file);
    for (const m of text.matchAll(/\b(\w+)\s*\(\s*(?:const\s+)?CommandContext\s*&[^)]*\)\s*\{/g)) {
      const open = m.index + m[0].length - 1;
      const end = closingBrace(text, open);
      const list = byName.get(m[1]!) ?? [];
      list.push({ file, start: open, end, body: text.slice(open, end) });
      byName.set(m[1]!, list);
    }
    for (const m of text.matchAll(/\bctx\.(?:optional_)?arg<.*?>\(\s*"(\w+)"\s*\)/g)) {
      reads.push({ file, at: m.index, key: m[1]! });
    }
  }
  return { byName, reads };
}

/** The argument keys each command of the back end reads, its own and those of the helpers it calls. */
function cppCommands(): Map<string, string[]> {
  const table = cppTable();
  const { byName, reads } = cppFunctions();
  const commandFns = new Set([...table.values()].filter((fn): fn is string => fn !== null));
  const reached: CppFunction[] = [];
  const out = new Map<string, string[]>();
  for (const [name, fn] of table) {
    const keys = new Set<string>();
    const seen = new Set<string>();
    const visit = (fnName: string) => {
      if (seen.has(fnName)) return;
      seen.add(fnName);
      for (const def of byName.get(fnName) ?? []) {
        reached.push(def);
        for (const m of def.body.matchAll(/\bctx\.(?:optional_)?arg<.*?>\(\s*"(\w+)"\s*\)/g)) keys.add(m[1]!);
        // A helper is followed only when it is not itself a command: a command
        // that shares its name with what it calls must not take on that one's keys.
        for (const m of def.body.matchAll(/\b(\w+)\s*\(/g)) {
          if (byName.has(m[1]!) && !commandFns.has(m[1]!)) visit(m[1]!);
        }
      }
    };
    if (fn !== null) {
      if (!byName.has(fn)) throw new Error(`no definition of ${fn} (command ${name}) in src/lib`);
      visit(fn);
    }
    out.set(name, [...keys].sort());
  }
  // A read this reading did not attribute would be a key it cannot compare.
  const unattributed = reads.filter((r) => !reached.some((d) => d.file === r.file && d.start <= r.at && r.at < d.end));
  expect(unattributed, 'argument reads outside any command the table reaches').toEqual([]);
  return out;
}

/**
 * What the page sends: each operation called with every parameter present
 * (a value whose members are present too, for option objects), so that each
 * optional key goes out.
 */
async function pageCommands(): Promise<Map<string, string[]>> {
  const present: object = new Proxy({}, { get: (_target, key) => (typeof key === 'symbol' || key === 'then' ? undefined : 'x') });
  const sent = new Map<string, Set<string>>();
  window.__QUELLMOOR__ = {
    invoke: async (name, args) => {
      const keys = sent.get(name) ?? new Set<string>();
      for (const key of Object.keys(args ?? {})) keys.add(key);
      sent.set(name, keys);
      return null;
    },
    listen: () => () => {},
    ready: () => {},
  };
  for (const operation of Object.values(commands) as Array<(...args: unknown[]) => Promise<unknown>>) {
    await operation(present, present, present, present, present);
  }
  return new Map([...sent].map(([name, keys]) => [name, [...keys].sort()]));
}

describe('the command table on both sides', () => {
  it('has the same 49 names and the same argument keys for each', async () => {
    const backEnd = cppCommands();
    const page = await pageCommands();
    expect(backEnd.size).toBe(49);
    const names = [...new Set([...backEnd.keys(), ...page.keys()])].sort();
    const differences = names
      .map((name) => ({ name, backEnd: backEnd.get(name) ?? 'no such command', page: page.get(name) ?? 'never sent' }))
      .filter((d) => JSON.stringify(d.backEnd) !== JSON.stringify(d.page));
    expect(differences).toEqual([]);
  });
});
