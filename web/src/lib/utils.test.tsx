import { describe, expect, it, vi } from 'vitest';
import { act, render, renderHook } from '@testing-library/react';
import { useDebouncedValue } from './useDebouncedValue';
import { customButtonIcon } from './customButtonIcon';

describe('useDebouncedValue', () => {
  it('follows its input only once the input has rested for the delay', () => {
    vi.useFakeTimers();
    try {
      const { result, rerender } = renderHook(({ value }) => useDebouncedValue(value, 300), {
        initialProps: { value: 'a' },
      });
      rerender({ value: 'ab' });
      act(() => vi.advanceTimersByTime(200));
      rerender({ value: 'abc' });
      act(() => vi.advanceTimersByTime(299));
      expect(result.current).toBe('a');
      act(() => vi.advanceTimersByTime(1));
      expect(result.current).toBe('abc');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('customButtonIcon', () => {
  it('draws the named icon at the asked size, and nothing for an unknown name', () => {
    const { container } = render(<>{customButtonIcon('life-buoy', 22)}</>);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('class')).toContain('lucide-life-buoy');
    expect(svg.getAttribute('width')).toBe('22');
    expect(customButtonIcon('rocket')).toBeNull();
    expect(customButtonIcon('toString')).toBeNull();
    expect(customButtonIcon(null)).toBeNull();
  });
});
