// What the library and board-package panels show: the tool's search answers joined with
// what is installed. Pure, so the tests check it without a page.
import {
  compareVersions, type CoreFound, type InstalledCore, type LibraryFound, type LibraryInstalled,
} from './tooljson';

export interface LibraryRow extends LibraryFound {
  /** The installed version, "" when not installed. */
  installed: string;
  /** Installed, and older than the newest version the search knows. */
  canUpdate: boolean;
}

export interface CoreRow extends CoreFound {
  canUpdate: boolean;
}

export function libraryRows(found: readonly LibraryFound[], installed: readonly LibraryInstalled[]): LibraryRow[] {
  const have = new Map(installed.map((l) => [l.name, l.version]));
  return found.map((f) => {
    const v = have.get(f.name) ?? '';
    return { ...f, installed: v, canUpdate: v !== '' && f.latest !== '' && compareVersions(v, f.latest) < 0 };
  });
}

/** The installed list of `core list` wins over what a search says is installed: it is newer. */
export function coreRows(found: readonly CoreFound[], installed: readonly InstalledCore[]): CoreRow[] {
  const have = new Map(installed.map((c) => [c.id, c.version]));
  return found.map((f) => {
    const v = have.get(f.id) ?? '';
    return { ...f, installed: v, canUpdate: v !== '' && f.latest !== '' && compareVersions(v, f.latest) < 0 };
  });
}

/** The installed packages as rows: an update only when the tool knows a newer version. */
export function installedCoreRows(installed: readonly InstalledCore[]): CoreRow[] {
  return installed.map((c) => {
    const latest = c.latest ?? '';
    return {
      id: c.id, name: c.name || c.id, latest, installed: c.version,
      canUpdate: c.version !== '' && latest !== '' && compareVersions(c.version, latest) < 0,
    };
  });
}

/** The words of a search box as the tool's arguments. */
export function searchWords(text: string): string[] {
  return text.split(/\s+/).filter(Boolean);
}

/** Addresses the tool can fetch a package index from. */
export function validIndexUrl(text: string): boolean {
  return /^https?:\/\/[^\s/]+\/\S*$/.test(text.trim());
}
