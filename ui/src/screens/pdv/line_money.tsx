import { useEffect, useState, type Ref } from "react";
import { format_money_cents, format_money_plain, parse_money_text } from "../../kit/money";

// A money (or hundredths) input of the editor: formatted while not focused, plain while focused,
// committed on Enter or leaving, refused above its maximum; Escape brings back the last value.
export function LineMoney(props: {
  label: string;
  cents: number;
  max: number;
  percent?: boolean;
  disabled?: boolean;
  inputRef?: Ref<HTMLInputElement>;
  onCommit: (value: number) => void;
  onValidity: (valid: boolean) => void;
}) {
  const [focused, setFocused] = useState(false);
  const [text, setText] = useState(format_money_plain(props.cents));
  const [invalid, setInvalid] = useState(false);
  useEffect(() => {
    if (!focused && !invalid) setText(format_money_plain(props.cents));
  }, [props.cents, focused, invalid]);
  const commit = () => {
    const value = parse_money_text(text);
    if (value === null || value > props.max) {
      setInvalid(true);
      props.onValidity(false);
      return;
    }
    setInvalid(false);
    props.onValidity(true);
    setText(format_money_plain(value));
    if (value !== props.cents) props.onCommit(value);
  };
  const shown =
    focused || invalid
      ? text
      : props.percent
        ? `${format_money_plain(props.cents)} %`
        : format_money_cents(props.cents);
  return (
    <input
      ref={props.inputRef}
      className={invalid ? "pdv-money pdv-money-invalid" : "pdv-money"}
      aria-label={props.label}
      aria-invalid={invalid || undefined}
      title={invalid ? "Informe um valor válido dentro do limite." : undefined}
      inputMode="decimal"
      disabled={props.disabled}
      value={shown}
      onFocus={() => {
        setFocused(true);
        if (!invalid) setText(format_money_plain(props.cents));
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
          setInvalid(false);
          props.onValidity(true);
          setText(format_money_plain(props.cents));
        }
      }}
    />
  );
}
