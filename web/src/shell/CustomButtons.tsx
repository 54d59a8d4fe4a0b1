import { useQuery } from '@tanstack/react-query';
import { ExternalLink } from 'lucide-react';
import { commands } from '../lib/commands';
import { customButtonIcon } from '../lib/customButtonIcon';
import { clientButtonsQuery } from '../lib/queries';
import './shell.css';

/** The server operator's links for one place in the window. */
export function CustomButtons({ placement }: { placement: string }) {
  const { data } = useQuery(clientButtonsQuery(placement));
  if (!data || data.length === 0) return null;
  return (
    <ul className="nav custom-buttons">
      {data.map((button) => (
        <li key={button.id}>
          <button
            type="button"
            className="nav-item"
            title={button.description || button.url}
            onClick={() => void commands.openExternal(button.url).catch(() => undefined)}
          >
            {customButtonIcon(button.icon, 18) ?? <ExternalLink size={18} aria-hidden="true" />}
            <span className="truncate">{button.label}</span>
          </button>
        </li>
      ))}
    </ul>
  );
}
