// The examples as one tree: Morvane's own first, then each library's (installed ones and
// those the board package brings, as `lib list --all` reports them), narrowed by a search.
import type { Example } from './examples';
import type { LibraryInstalled } from './tooljson';
import { basename } from './paths';

export interface LibraryBranch {
  library: string;
  /** "platform" for the board package's own libraries, as the tool says. */
  location: string;
  /** Absolute paths of the example folders shown. */
  examples: string[];
}

export interface ExampleTree {
  shipped: Example[];
  libraries: LibraryBranch[];
}

/** Lower-case words of a query; every word must be found. */
function words(query: string): string[] {
  return query.toLowerCase().split(/\s+/).filter(Boolean);
}

/**
 * The tree for `query`: a shipped example matches on its name, title or description; a
 * library's example on its own name, or every one of them when the library's name matches.
 * A library shows once (the first report of a name wins), sorted by name; empty ones go.
 */
export function exampleTree(shipped: readonly Example[], libraries: readonly LibraryInstalled[], query: string): ExampleTree {
  const w = words(query);
  const has = (text: string) => w.every((x) => text.toLowerCase().includes(x));
  const seen = new Set<string>();
  const branches: LibraryBranch[] = [];
  for (const lib of libraries) {
    if (seen.has(lib.name) || !lib.examples.length) continue;
    seen.add(lib.name);
    const all = has(lib.name);
    const examples = lib.examples.filter((p) => all || has(basename(p)) || has(`${lib.name} ${p.split('/').slice(-2).join(' ')}`));
    if (examples.length) branches.push({ library: lib.name, location: lib.location, examples });
  }
  branches.sort((a, b) => a.library.localeCompare(b.library));
  return {
    shipped: shipped.filter((e) => has(`${e.id} ${e.title} ${e.about}`)),
    libraries: branches,
  };
}
