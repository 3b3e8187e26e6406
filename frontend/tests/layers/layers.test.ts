import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { rankFaults, readTable, tableFaults, unfollowedEdges, unlistedImports } from './folder-layers';

const here = import.meta.dirname;
const table = (name: string) => readTable(readFileSync(join(here, name), 'utf8'));

describe("the page's folders import down only", () => {
  it('the table ranks every folder, points down and holds no cycle', () => {
    expect(tableFaults(table('allowed_folder_edges.txt'))).toEqual([]);
  });

  it('every import under src follows an arrow of the table', () => {
    expect(unlistedImports(join(here, '../../src'), table('allowed_folder_edges.txt'))).toEqual([]);
  });

  it('the table ranks the folders of src and no others, and lists no arrow that no import follows', () => {
    expect(rankFaults(join(here, '../../src'), table('allowed_folder_edges.txt'))).toEqual([]);
    expect(unfollowedEdges(join(here, '../../src'), table('allowed_folder_edges.txt'))).toEqual([]);
  });
});

describe('the layer check refuses', () => {
  it('an import the table does not list (a low folder reaching up)', () => {
    expect(unlistedImports(join(here, 'fixture/src'), table('fixture/allowed_folder_edges.txt'))).toEqual([
      expect.stringMatching(/^low[/\\]base\.ts: low -> high$/),
    ]);
  });

  it.each([
    { name: 'a cyclic table', file: 'fixture/cyclic_edges.txt', fault: 'low is on a cycle' },
    { name: 'an edge that goes up', file: 'fixture/upward_edges.txt', fault: 'low -> high goes up' },
    { name: 'an edge between folders of one level', file: 'fixture/sideways_edges.txt', fault: 'mid -> low goes sideways' },
  ])('$name', ({ file, fault }) => {
    expect(tableFaults(table(file))).toContain(fault);
  });

  it('a rank of folders the tree does not hold, and a folder it leaves out', () => {
    expect(rankFaults(join(here, 'fixture/src'), table('fixture/misranked_edges.txt'))).toEqual([
      'ghost is ranked but is no folder',
      'high is a folder without a rank',
    ]);
  });

  it('an arrow that no import follows', () => {
    expect(unfollowedEdges(join(here, 'fixture/src'), table('fixture/allowed_folder_edges.txt'))).toEqual([
      'high -> low',
    ]);
  });

  it('a table without its rank line', () => {
    expect(() => readTable('high -> low\n')).toThrow(/rank line/);
  });
});
