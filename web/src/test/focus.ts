// Browsers take the focus off a control that turns disabled, and it falls to the
// page body; jsdom leaves it on the disabled control. Tests of where the focus
// goes next make jsdom do as the window does.
export function dropFocusFromDisabled(): () => void {
  const observer = new MutationObserver(() => {
    const active = document.activeElement;
    if (!(active instanceof HTMLElement) || !active.matches(':disabled')) return;
    // (jsdom will not blur a disabled control: the body takes the focus instead.)
    document.body.tabIndex = -1;
    document.body.focus();
    document.body.removeAttribute('tabindex');
  });
  observer.observe(document.body, { subtree: true, attributes: true, attributeFilter: ['disabled'] });
  return () => observer.disconnect();
}
