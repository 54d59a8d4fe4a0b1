import { useEffect, useRef, useState } from 'react';
import clsx from 'clsx';
import { useQueryClient } from '@tanstack/react-query';
import { Gamepad2, Square } from 'lucide-react';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import './shell.css';

/** How long the chip shows "Closing" after the stop request answered. */
const STOPPING_MS = 4_000;

export function PlayingChip({ game }: { game: { gameId: string; title: string } }) {
  const queryClient = useQueryClient();
  const [stopping, setStopping] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  async function stop() {
    setStopping(true);
    await commands.stopGame(game.gameId).catch(() => undefined);
    if (!live.current) return;
    void queryClient.invalidateQueries({ queryKey: keys.running });
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setStopping(false), STOPPING_MS);
  }

  return (
    <button
      type="button"
      className={clsx('playing-chip', stopping && 'is-stopping')}
      disabled={stopping}
      title={stopping ? 'Closing…' : `Stop ${game.title}`}
      onClick={() => void stop()}
    >
      <Gamepad2 size={14} className="playing-chip-icon" aria-hidden="true" />
      <Square size={13} className="playing-chip-stop" aria-hidden="true" />
      <span className="playing-chip-label truncate">
        {stopping ? `Closing ${game.title}…` : `Playing ${game.title}`}
      </span>
      {stopping ? null : <span className="playing-chip-action">Stop</span>}
    </button>
  );
}
