import { ShieldCheck, Trash2 } from 'lucide-react';
import { useRef } from 'react';
import type { UiSettings } from '../state/settings';
import { failureText } from '../lib/failure';
import { autostartSet, exitApp } from '../shell/commands';
import { DEFAULT_VOLUME, MAX_VOLUME, sounds } from '../sound/index';
import { MemorySettings } from './MemorySettings';
import { SettingRow, Switch } from './SettingRow';
import { ThemeGrid } from './ThemeGrid';
import type { PreferencesView } from './view';
import './preferences.css';

function SoundControls({ settings, changeSettings }: Pick<PreferencesView, 'settings' | 'changeSettings'>) {
  const volume = Number.isFinite(settings.soundVolume) ? settings.soundVolume : DEFAULT_VOLUME;
  return (
    <div className="sound-controls">
      <label className="row">
        Sound volume
        <input
          type="range"
          aria-label="Sound volume"
          min={0}
          max={MAX_VOLUME}
          step={0.01}
          value={volume}
          onChange={(event) => changeSettings({ soundVolume: Number(event.currentTarget.value) })}
          // The chosen loudness, heard once the slider is let go (and only while sounds are on).
          onPointerUp={() => sounds.playEffect('success')}
        />
      </label>
      <label className="row">
        <input
          type="checkbox"
          checked={settings.typingSounds !== false}
          onChange={(event) => changeSettings({ typingSounds: event.currentTarget.checked })}
        />
        Soft typing sounds
      </label>
      {/* Heard even while the interface sounds are off, so the volume can be set before turning them on. */}
      <button type="button" className="secondary" onClick={() => sounds.playEffect('success', true)}>
        Preview sound
      </button>
    </div>
  );
}

function StartWithDesktop({ autostart, setAutostart, showNotice }: Pick<PreferencesView, 'autostart' | 'setAutostart' | 'showNotice'>) {
  // One change at a time: a second press while the first is on its way would ask for the same state again.
  const switching = useRef(false);
  if (autostart === undefined) return null;
  const flip = () => {
    if (switching.current) return;
    switching.current = true;
    autostartSet(!autostart)
      .then(
        (enabled) => {
          if (typeof enabled === 'boolean') setAutostart(enabled);
        },
        (reason) => showNotice(failureText(reason)),
      )
      .finally(() => (switching.current = false));
  };
  return (
    <SettingRow
      title="Start with Windows"
      description="Dorv opens quietly when you sign in to Windows, so scheduled tasks in Your day run on time."
    >
      <Switch label="Start with Windows" on={autostart} onFlip={flip} />
    </SettingRow>
  );
}

export function PreferencesScreen({ native, busy, preferences }: { native: boolean; busy: boolean; preferences: PreferencesView }) {
  const { settings, changeSettings, showNotice } = preferences;
  const flip = (field: keyof Pick<UiSettings, 'sound' | 'reducedMotion'>) => {
    const next = !settings[field];
    changeSettings({ [field]: next });
    return next;
  };
  return (
    <section>
      <p className="eyebrow">MAKE YOURSELF AT HOME</p>
      <h1>
        Your space.
        <br />
        <em>Your pace.</em>
      </h1>
      <SoundControls settings={settings} changeSettings={changeSettings} />
      <MemorySettings native={native} showNotice={showNotice} />
      {native && (
        <div className="row">
          <button type="button" className="text-button" onClick={() => exitApp().catch((reason) => showNotice(failureText(reason)))}>
            Quit Dorv
          </button>
        </div>
      )}
      <ThemeGrid current={settings.theme} choose={(theme) => changeSettings({ theme })} />
      <SettingRow title="Gentle sounds" description="Small cues, only when they matter.">
        {/* The cue sounds only when the sounds come on. */}
        <Switch label="Gentle sounds" on={settings.sound} onFlip={() => sounds.playEffect('success', flip('sound'))} />
      </SettingRow>
      <SettingRow title="Reduced motion" description="A calmer, lighter companion.">
        <Switch label="Reduced motion" on={settings.reducedMotion} onFlip={() => flip('reducedMotion')} />
      </SettingRow>
      <SettingRow
        title="Desktop control"
        description="Desktop tasks continue step by step. Ctrl + Alt + Q stops execution."
        icon={<ShieldCheck size={15} aria-hidden="true" />}
      />
      {native && <StartWithDesktop {...preferences} />}
      <div className="row">
        <button type="button" className="text-button" disabled={busy} onClick={preferences.clearConversation}>
          <Trash2 size={14} aria-hidden="true" />
          Clear this conversation
        </button>
      </div>
    </section>
  );
}
