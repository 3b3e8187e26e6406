import { useCallback, useMemo, useRef, useState } from 'react';
import type { Notices } from '../request/useRequest';
import { BUBBLE_MS, bubbleText } from '../state/bubble';
import { createMoodSetter } from '../state/mood';
import { firstMood } from './first-look';
import type { FrameControl } from './useFrame';

/** What the companion says and shows: the notice (held by the frame), the speech bubble, the mood. */
export interface Voice {
  notices: Notices;
  bubble: string;
  mood: string;
  /** The welcome is over: a greeting still shown gives way to idle. */
  endWelcome: () => void;
  /** Whether the user has done something the welcome should not talk over. */
  engaged: () => boolean;
}

export function useVoice(welcomed: boolean, { showNotice, setNotice }: Pick<FrameControl, 'showNotice' | 'setNotice'>): Voice {
  const [bubble, setBubble] = useState('');
  const [mood, setMoodState] = useState(() => firstMood({ welcomed }));
  const [setMood] = useState(() => createMoodSetter(setMoodState));
  const bubbleTimer = useRef<number | undefined>(undefined);
  const engagedMark = useRef(false);

  const notices: Notices = useMemo(
    () => ({
      showNotice,
      setNotice,
      showBubble: (text: string, ms = BUBBLE_MS) => {
        window.clearTimeout(bubbleTimer.current);
        setBubble(bubbleText(text));
        if (ms > 0) bubbleTimer.current = window.setTimeout(() => setBubble(''), ms);
      },
      setMood,
      engage: () => {
        engagedMark.current = true;
      },
    }),
    [showNotice, setNotice, setMood],
  );
  const endWelcome = useCallback(() => setMoodState((now) => (now === 'greeting' ? 'idle' : now)), []);
  const engaged = useCallback(() => engagedMark.current, []);
  return { notices, bubble, mood, endWelcome, engaged };
}
