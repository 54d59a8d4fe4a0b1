import type { ReactElement } from 'react';
import {
  BookOpen,
  Gift,
  Globe,
  LifeBuoy,
  Link,
  Megaphone,
  MessageCircle,
  Shield,
  Star,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import type { CustomButtonIconName } from '../shared/enums';

const ICONS: Record<CustomButtonIconName, LucideIcon> = {
  link: Link,
  'message-circle': MessageCircle,
  'life-buoy': LifeBuoy,
  'book-open': BookOpen,
  gift: Gift,
  shield: Shield,
  star: Star,
  megaphone: Megaphone,
  wrench: Wrench,
  globe: Globe,
};

/** The icon of a server-defined button, or null so the caller shows its own. */
export function customButtonIcon(name: string | null | undefined, size = 18): ReactElement | null {
  const Icon = name && Object.hasOwn(ICONS, name) ? ICONS[name as CustomButtonIconName] : undefined;
  return Icon ? <Icon size={size} aria-hidden="true" /> : null;
}
