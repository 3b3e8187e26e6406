/**
 * What a button that sends or adds the text typed beside it needs. The window hands the page a
 * press only after the keys typed before it, so the button's handler sees every one of them. It
 * reads as off while there is nothing to send, but stays pressable, and its handler decides. Pressing
 * it leaves the keyboard in the field, so that keys typed on after the press land there, not on the
 * button.
 */
export function sendsTyped(off: boolean) {
  return {
    'aria-disabled': off || undefined,
    onMouseDown: (event: { preventDefault(): void }) => event.preventDefault(),
  } as const;
}
