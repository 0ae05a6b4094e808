// An on/off switch with its label; a click asks onChange for the other state.
export function Switch({
  label,
  checked,
  onChange,
}: {
  label: string
  checked: boolean
  onChange: (checked: boolean) => void
}) {
  return (
    <label className="switch">
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        className={checked ? 'switch-track on' : 'switch-track'}
        onClick={() => onChange(!checked)}
      >
        <span className="switch-thumb" />
      </button>
      <span>{label}</span>
    </label>
  )
}
