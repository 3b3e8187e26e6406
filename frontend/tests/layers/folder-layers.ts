import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';

// Reads an edge table and the imports of a source tree, and names every folder arrow the table does
// not allow. The table's first line ranks the folders ("# rank: a b < c < d"), bottom first.

export const ENTRY = 'main';

export interface EdgeTable {
  /** The rank of each folder, 0 at the bottom. */
  rank: Map<string, number>;
  /** Allowed edges, as "from -> to". */
  edges: Set<string>;
}

export function readTable(text: string): EdgeTable {
  const lines = text.split('\n');
  const rankLine = lines.find((line) => line.trim() !== '');
  const ranked = rankLine?.match(/^#\s*rank:\s*(.+)$/);
  if (!ranked) throw new Error('The table does not start with its rank line ("# rank: a b < c").');
  const rank = new Map<string, number>();
  ranked[1].split('<').forEach((group, index) => {
    for (const folder of group.trim().split(/\s+/)) rank.set(folder, index);
  });
  const edges = new Set<string>();
  for (const line of lines) {
    const edge = line.replace(/#.*/, '').trim();
    if (edge === '') continue;
    const parts = edge.match(/^(\S+)\s*->\s*(\S+)$/);
    if (!parts) throw new Error(`Not an edge: "${line}"`);
    edges.add(`${parts[1]} -> ${parts[2]}`);
  }
  return { rank, edges };
}

/** What is wrong with the table itself: unranked folders, edges that go up or sideways, cycles. */
export function tableFaults(table: EdgeTable): string[] {
  const faults: string[] = [];
  const next = new Map<string, string[]>();
  for (const edge of table.edges) {
    const [from, to] = edge.split(' -> ');
    for (const folder of [from, to]) if (!table.rank.has(folder)) faults.push(`${folder} has no rank`);
    const [low, high] = [table.rank.get(to) ?? 0, table.rank.get(from) ?? 0];
    if (high < low) faults.push(`${edge} goes up`);
    if (high === low) faults.push(`${edge} goes sideways`);
    next.set(from, [...(next.get(from) ?? []), to]);
  }
  // A cycle: a folder that reaches itself.
  for (const start of next.keys()) {
    const seen = new Set<string>();
    const waiting = [...(next.get(start) ?? [])];
    while (waiting.length > 0) {
      const folder = waiting.pop()!;
      if (folder === start) {
        faults.push(`${start} is on a cycle`);
        break;
      }
      if (seen.has(folder)) continue;
      seen.add(folder);
      waiting.push(...(next.get(folder) ?? []));
    }
  }
  return [...new Set(faults)];
}

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

const IMPORT = /(?:import|export)\s[^'"]*?from\s*['"](\.[^'"]+)['"]|import\s*['"](\.[^'"]+)['"]|import\s*\(\s*['"](\.[^'"]+)['"]\s*\)/g;

/** The top folder a path under the source root lies in, or the entry for the files at the root. */
function topFolder(root: string, path: string): string {
  const parts = relative(root, path).split(sep);
  // An import of a folder itself (its index) lies in that folder.
  const isFolder = existsSync(path) && statSync(path).isDirectory();
  return parts.length > 1 || isFolder ? parts[0] : ENTRY;
}

export interface FolderImport {
  edge: string;
  file: string;
}

/** Every import from one top folder into another, with the file it is in. */
export function folderImports(root: string): FolderImport[] {
  const found: FolderImport[] = [];
  for (const file of sourceFiles(root)) {
    const from = topFolder(root, file);
    for (const match of readFileSync(file, 'utf8').matchAll(IMPORT)) {
      const target = resolve(dirname(file), match[1] ?? match[2] ?? match[3]);
      const to = topFolder(root, target);
      if (to !== from) found.push({ edge: `${from} -> ${to}`, file: relative(root, file) });
    }
  }
  return found;
}

/** The imports whose arrow the table does not list, as "file: from -> to". */
export function unlistedImports(root: string, table: EdgeTable): string[] {
  return folderImports(root)
    .filter((found) => !table.edges.has(found.edge))
    .map((found) => `${found.file}: ${found.edge}`);
}

/** The ranked folders that are not folders of the tree, and the folders of the tree without a rank. */
export function rankFaults(root: string, table: EdgeTable): string[] {
  const folders = readdirSync(root).filter((name) => statSync(join(root, name)).isDirectory());
  return [
    ...[...table.rank.keys()]
      .filter((folder) => folder !== ENTRY && !folders.includes(folder))
      .map((folder) => `${folder} is ranked but is no folder`),
    ...folders.filter((folder) => !table.rank.has(folder)).map((folder) => `${folder} is a folder without a rank`),
  ];
}

/** The arrows of the table that no import follows. */
export function unfollowedEdges(root: string, table: EdgeTable): string[] {
  const followed = new Set(folderImports(root).map((found) => found.edge));
  return [...table.edges].filter((edge) => !followed.has(edge));
}
