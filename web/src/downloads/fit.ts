import type { StorageLocation } from '../lib/types';

/** A game that fits but would leave less than this free is a tight fit. */
export const TIGHT_FIT_BYTES = 5 * 1024 * 1024 * 1024;

export interface VolumeFit {
  fits: boolean;
  tight: boolean;
  /** Free bytes once the game is there (meaningful only when it fits). */
  leftAfter: number;
}

export function volumeFit(location: Pick<StorageLocation, 'available_bytes'>, needed: number): VolumeFit {
  const leftAfter = location.available_bytes - needed;
  const fits = leftAfter >= 0;
  return { fits, tight: fits && leftAfter < TIGHT_FIT_BYTES, leftAfter };
}

/**
 * An install uses two volumes: the picked location receives the package, and
 * the default location (the install folder) is where it is unpacked. A pick
 * can start only when both have room; `unpack` says whether the second one is
 * short, so the dialog can name it. Without a default location in the list
 * only the pick is checked.
 */
export interface InstallFit {
  receive: VolumeFit;
  unpackShort: boolean;
  canStart: boolean;
}

export function installFit(pick: StorageLocation, unpackInto: StorageLocation | null, needed: number): InstallFit {
  const receive = volumeFit(pick, needed);
  const unpackShort = unpackInto !== null && !volumeFit(unpackInto, needed).fits;
  return { receive, unpackShort, canStart: receive.fits && !unpackShort };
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
