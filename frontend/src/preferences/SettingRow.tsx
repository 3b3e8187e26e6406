import type { ReactNode } from 'react';

/** One row of the Preferences screen: a title, its description and the row's control. */
export function SettingRow({ title, description, icon, children }: { title: string; description: string; icon?: ReactNode; children?: ReactNode }) {
  return (
    <div className="setting-row">
      <div>
        <h3>
          {icon}
          {title}
        </h3>
        <p>{description}</p>
      </div>
      {children}
    </div>
  );
}

export function Switch({ label, on, disabled = false, onFlip }: { label: string; on: boolean; disabled?: boolean; onFlip: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={on ? 'toggle on' : 'toggle'}
      disabled={disabled}
      onClick={onFlip}
    />
  );
}
