import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Maximize2, Minus, Square, X } from 'lucide-react';
import { EVENTS, useEvent } from '../lib/events';
import { DRAG_REGION, windowCommands } from '../lib/window';
import './shell.css';

const ignore = () => undefined;

/** The window's own title bar: the window has no system frame. */
export function TitleBar({ children }: { children?: ReactNode }) {
  const [maximized, setMaximized] = useState(false);

  const readMaximized = useCallback(() => {
    windowCommands.isMaximized().then(setMaximized, ignore);
  }, []);

  useEffect(readMaximized, [readMaximized]);
  useEvent(EVENTS.windowResized, readMaximized);

  return (
    <header className="titlebar" {...DRAG_REGION}>
      <div className="titlebar-content" {...DRAG_REGION}>
        {children}
      </div>
      <div className="window-controls">
        <button
          type="button"
          className="window-button"
          aria-label="Minimize"
          title="Minimize"
          onClick={() => void windowCommands.minimize().catch(ignore)}
        >
          <Minus size={15} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="window-button"
          aria-label={maximized ? 'Restore' : 'Maximize'}
          title={maximized ? 'Restore' : 'Maximize'}
          onClick={() => void windowCommands.toggleMaximize().catch(ignore)}
        >
          {maximized ? <Square size={12} aria-hidden="true" /> : <Maximize2 size={13} aria-hidden="true" />}
        </button>
        <button
          type="button"
          className="window-button close"
          aria-label="Close"
          title="Close"
          onClick={() => void windowCommands.close().catch(ignore)}
        >
          <X size={16} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}
