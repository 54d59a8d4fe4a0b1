import type { StorageLocation } from '../lib/types';

/** A game that fits but would leave less than this free is a tight fit. */
export const TIGHT_FIT_BYTES = 5 * 1024 * 1024 * 1024;

export interface VolumeFit {
  fits: boolean;
  tight: boolean;
  /** Free bytes once the game is there (meaningful only when it fits). */
  leftAfter: number;
}

/** `peak` is what the volume must hold at once when that is more than `needed`. */
export function volumeFit(location: Pick<StorageLocation, 'available_bytes'>, needed: number, peak = needed): VolumeFit {
  const leftAfter = location.available_bytes - needed;
  const fits = location.available_bytes - Math.max(needed, peak) >= 0;
  return { fits, tight: fits && leftAfter < TIGHT_FIT_BYTES, leftAfter };
}

/**
 * An install uses two volumes: the picked location receives the package, and
 * the default location (the install folder) is where it is unpacked. A pick
 * can start only when both have room; `unpackShort` says whether the second one
 * is short, so the dialog can name it. Without a default location in the list
 * only the pick is checked. When both are one volume it holds the package and
 * the unpacked game together until the package is deleted: twice the size.
 */
export interface InstallFit {
  receive: VolumeFit;
  unpackShort: boolean;
  /** The pick is the unpack volume and has room for the game once but not twice. */
  shortWhileUnpacking: boolean;
  canStart: boolean;
}

/**
 * Whether two locations are surely on one volume. The list does not name the
 * volumes: the same folder, or the same total and free bytes read in the same
 * moment, says so; anything else counts as two volumes.
 */
export function sameVolume(a: StorageLocation, b: StorageLocation): boolean {
  if (a.path === b.path) return true;
  return a.total_bytes > 0 && a.total_bytes === b.total_bytes && a.available_bytes === b.available_bytes;
}

export function installFit(pick: StorageLocation, unpackInto: StorageLocation | null, needed: number): InstallFit {
  const shared = unpackInto !== null && sameVolume(pick, unpackInto);
  const receive = volumeFit(pick, needed, shared ? 2 * needed : needed);
  const shortWhileUnpacking = shared && !receive.fits && volumeFit(pick, needed).fits;
  const unpackShort = unpackInto !== null && !shared && !volumeFit(unpackInto, needed).fits;
  return { receive, unpackShort, shortWhileUnpacking, canStart: receive.fits && !unpackShort };
}

/** The location games are unpacked into: the default one. */
export function unpackLocation(locations: readonly StorageLocation[]): StorageLocation | null {
  return locations.find((location) => location.is_default) ?? null;
}

/** The share of a volume in use, in per cent (0 when its size is unknown). */
export function usedPercent(location: Pick<StorageLocation, 'available_bytes' | 'total_bytes'>): number {
  if (location.total_bytes <= 0) return 0;
  return (Math.max(0, location.total_bytes - location.available_bytes) / location.total_bytes) * 100;
}
