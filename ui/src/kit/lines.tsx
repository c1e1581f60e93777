import { LoaderCircle } from "lucide-react";
import type { ButtonHTMLAttributes, ReactNode } from "react";
import { failure_text } from "./failure";

// A failure as one line of text, in the alert role; nothing when there is no failure.
export function FailureLine({ failure, fallback = "" }: { failure: unknown; fallback?: string }) {
  const text = failure_text(failure, fallback);
  if (!text) return null;
  return (
    <p role="alert" className="kit-failure">
      {text}
    </p>
  );
}

export function NoticeLine({ text }: { text: string | null | undefined }) {
  if (!text) return null;
  return (
    <p role="status" className="kit-notice">
      {text}
    </p>
  );
}

export function LoadingLine({ text = "Carregando…" }: { text?: string }) {
  return (
    <p role="status" aria-busy="true" className="kit-loading">
      <LoaderCircle aria-hidden="true" className="kit-spin" size={16} />
      <span>{text}</span>
    </p>
  );
}

interface BusyButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  busy?: boolean;
  busyLabel?: string;
  children: ReactNode;
}

// A button that shows its busy text and refuses presses while its work runs.
export function BusyButton({
  busy = false,
  busyLabel,
  children,
  disabled,
  className,
  type = "button",
  ...rest
}: BusyButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      className={className ?? "kit-button"}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
    >
      {busy && busyLabel ? busyLabel : children}
    </button>
  );
}
