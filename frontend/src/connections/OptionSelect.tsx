/** A select over a fixed list of values, each with its label. */
export function OptionSelect<Value extends string>({
  label,
  options,
  value,
  disabled,
  onChoose,
}: {
  label: string;
  options: readonly { value: Value; label: string }[];
  value: Value;
  disabled: boolean;
  onChoose: (value: Value) => void;
}) {
  return (
    <select aria-label={label} value={value} disabled={disabled} onChange={(event) => onChoose(event.currentTarget.value as Value)}>
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
