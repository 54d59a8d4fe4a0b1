import clsx from 'clsx';
import { Gamepad2, Square } from 'lucide-react';
import { useStopGame } from '../game/useStopGame';
import { errorText } from '../lib/format';
import './shell.css';

/**
 * The running game in the top bar, and its Stop, which reads "Closing…" as long as the
 * shared stop says (until the game has ended, and the chip with it, or the stop failed).
 */
export function PlayingChip({ game }: { game: { gameId: string; title: string } }) {
  const stop = useStopGame();
  const stopping = stop.closing;

  return (
    <>
      <button
        type="button"
        className={clsx('playing-chip', stopping && 'is-stopping')}
        disabled={stopping}
        title={stopping ? 'Closing…' : `Stop ${game.title}`}
        onClick={() => stop.mutate(game.gameId)}
      >
        <Gamepad2 size={14} className="playing-chip-icon" aria-hidden="true" />
        <Square size={13} className="playing-chip-stop" aria-hidden="true" />
        <span className="playing-chip-label truncate">
          {stopping ? `Closing ${game.title}…` : `Playing ${game.title}`}
        </span>
        {stopping ? null : <span className="playing-chip-action">Stop</span>}
      </button>
      {stop.isError ? (
        <p className="error playing-chip-error truncate" role="alert" title={errorText(stop.error)}>
          {errorText(stop.error)}
        </p>
      ) : null}
    </>
  );
}
