import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type InputHTMLAttributes,
  type ReactNode,
} from "react";
import { format_money_cents, format_money_plain, parse_money_text } from "./money";

export const MONEY_INVALID_TEXT = "Informe um valor válido dentro do limite.";

function FieldFrame({
  id,
  label,
  hint,
  error,
  children,
}: {
  id: string;
  label: string;
  hint?: string;
  error?: string | null;
  children: ReactNode;
}) {
  return (
    <div className={error ? "kit-field kit-field-invalid" : "kit-field"}>
      <label htmlFor={id}>{label}</label>
      {children}
      {hint ? <small className="kit-field-hint">{hint}</small> : null}
      {error ? (
        <small id={`${id}-error`} className="kit-field-error" role="alert">
          {error}
        </small>
      ) : null}
    </div>
  );
}

interface TextFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "onChange" | "value"> {
  label: string;
  value: string;
  onChange: (value: string) => void;
  hint?: string;
  error?: string | null;
}

export function TextField({ label, value, onChange, hint, error, id, ...rest }: TextFieldProps) {
  const own = useId();
  const field = id ?? own;
  return (
    <FieldFrame id={field} label={label} hint={hint} error={error}>
      <input
        {...rest}
        id={field}
        value={value}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? `${field}-error` : undefined}
        onChange={(event) => onChange(event.target.value)}
      />
    </FieldFrame>
  );
}

export interface Choice {
  value: string;
  label: string;
  disabled?: boolean;
}

export function SelectField({
  label,
  value,
  onChange,
  choices,
  disabled,
  error,
  ariaLabel,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  choices: readonly Choice[];
  disabled?: boolean;
  error?: string | null;
  /** An accessible name other than the visible label. */
  ariaLabel?: string;
}) {
  const id = useId();
  return (
    <FieldFrame id={id} label={label} error={error}>
      <select
        id={id}
        aria-label={ariaLabel}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      >
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value} disabled={choice.disabled}>
            {choice.label}
          </option>
        ))}
      </select>
    </FieldFrame>
  );
}

// A select of tens of thousands of choices (a large shop's catalogue): the same field as
// SelectField, but its options are made by the page itself in one pass, not one React element
// each, which cost most of the time to draw the screen that holds it. The options are made again
// only when `choices` is another list.
export function LongSelectField({
  label,
  value,
  onChange,
  choices,
  disabled,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  choices: readonly Choice[];
  disabled?: boolean;
}) {
  const id = useId();
  const select = useRef<HTMLSelectElement>(null);
  const shown = useRef(value);
  shown.current = value;
  useLayoutEffect(() => {
    const node = select.current;
    if (!node) return;
    node.replaceChildren(
      ...choices.map((choice) => {
        const option = new Option(choice.label, choice.value);
        option.disabled = choice.disabled ?? false;
        return option;
      }),
    );
    node.value = shown.current;
  }, [choices]);
  return (
    <FieldFrame id={id} label={label}>
      <select
        ref={select}
        id={id}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </FieldFrame>
  );
}

export function CheckboxField({
  label,
  checked,
  onChange,
  disabled,
}: {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <label className="kit-check">
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span>{label}</span>
    </label>
  );
}

export interface MoneyFieldProps {
  label: string;
  /** The committed value in cents. */
  cents: number;
  onCommit: (cents: number) => void;
  max?: number;
  /** The field's own rule: a message when the value is refused. */
  check?: (cents: number) => string | null;
  /** Told whenever the field becomes valid or invalid, so a form can refuse to go on. */
  onValidity?: (valid: boolean) => void;
  disabled?: boolean;
  hint?: string;
}

// Shows reais while not focused and the plain "1234,50" while focused; the typed text is
// committed on Enter or leaving the field, only when it reads as money within the limits.
// Escape brings back the last committed value.
export function MoneyField({
  label,
  cents,
  onCommit,
  max,
  check,
  onValidity,
  disabled,
  hint,
}: MoneyFieldProps) {
  const id = useId();
  const [focused, setFocused] = useState(false);
  const [text, setText] = useState(() => format_money_plain(cents));
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!focused && !error) setText(format_money_plain(cents));
  }, [cents, focused, error]);

  const mark = (message: string | null) => {
    setError(message);
    onValidity?.(message === null);
  };

  const commit = () => {
    const value = parse_money_text(text);
    if (value === null || (max !== undefined && value > max)) return mark(MONEY_INVALID_TEXT);
    const refused = check?.(value) ?? null;
    if (refused) return mark(refused);
    mark(null);
    setText(format_money_plain(value));
    onCommit(value);
  };

  const shown = focused || error ? text : format_money_cents(cents);
  return (
    <FieldFrame id={id} label={label} hint={hint} error={error}>
      <input
        id={id}
        inputMode="decimal"
        value={shown}
        disabled={disabled}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? `${id}-error` : undefined}
        onFocus={() => {
          setFocused(true);
          if (!error) setText(format_money_plain(cents));
        }}
        onChange={(event) => setText(event.target.value)}
        onBlur={() => {
          setFocused(false);
          commit();
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            commit();
          } else if (event.key === "Escape") {
            event.preventDefault();
            event.stopPropagation();
            mark(null);
            setText(format_money_plain(cents));
          }
        }}
      />
    </FieldFrame>
  );
}
