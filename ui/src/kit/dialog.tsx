import { X } from "lucide-react";
import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { BusyButton } from "./lines";

export interface DialogProps {
  open: boolean;
  title: string;
  description?: string;
  /** Asked to close (Escape, the close control, a click outside when allowed). */
  onClose: () => void;
  /** False while work runs or an attempt is kept: the dialog then cannot be dismissed. */
  dismissible?: boolean;
  closeOnOutside?: boolean;
  wide?: boolean;
  children?: ReactNode;
  footer?: ReactNode;
}

// The open dialogs, the latest last: Escape belongs to the one on top (an A4 preview opened from
// a details dialog closes alone).
const open_dialogs: object[] = [];

export function Dialog({
  open,
  title,
  description,
  onClose,
  dismissible = true,
  closeOnOutside = false,
  wide = false,
  children,
  footer,
}: DialogProps) {
  const title_id = useId();
  const description_id = useId();
  const panel = useRef<HTMLDivElement>(null);
  const allow = useRef({ dismissible, onClose });
  allow.current = { dismissible, onClose };
  // What had the focus when the dialog opened, read while it is first drawn: by the time an effect
  // runs, a field of its content marked autoFocus has taken the focus.
  const opener = useRef<HTMLElement | null>(null);
  if (!open) opener.current = null;
  else if (opener.current === null) opener.current = document.activeElement as HTMLElement | null;

  useEffect(() => {
    if (!open) return;
    const before = opener.current;
    const me = {};
    open_dialogs.push(me);
    // A field the content focused keeps the focus (the amount of "Abrir Caixa" is typed at once);
    // otherwise the dialog takes it.
    if (!panel.current?.contains(document.activeElement)) panel.current?.focus();
    const on_key = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || open_dialogs[open_dialogs.length - 1] !== me) return;
      event.stopPropagation();
      if (allow.current.dismissible) allow.current.onClose();
    };
    window.addEventListener("keydown", on_key);
    return () => {
      window.removeEventListener("keydown", on_key);
      open_dialogs.splice(open_dialogs.indexOf(me), 1);
      before?.focus?.();
    };
  }, [open]);

  if (!open) return null;
  return createPortal(
    <div
      className="kit-dialog-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget && closeOnOutside && dismissible) onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title_id}
        aria-describedby={description ? description_id : undefined}
        tabIndex={-1}
        className={wide ? "kit-dialog kit-dialog-wide" : "kit-dialog"}
      >
        <header className="kit-dialog-header">
          <h2 id={title_id}>{title}</h2>
          <button
            type="button"
            className="kit-icon-button"
            aria-label="Fechar"
            disabled={!dismissible}
            onClick={onClose}
          >
            <X aria-hidden="true" size={18} />
          </button>
        </header>
        {description ? (
          <p id={description_id} className="kit-dialog-description">
            {description}
          </p>
        ) : null}
        <div className="kit-dialog-body">{children}</div>
        {footer ? <footer className="kit-dialog-footer">{footer}</footer> : null}
      </div>
    </div>,
    document.body,
  );
}

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  busy?: boolean;
  busyLabel?: string;
  children?: ReactNode;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  open,
  title,
  message,
  confirmLabel = "Confirmar",
  cancelLabel = "Cancelar",
  busy = false,
  busyLabel,
  children,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  return (
    <Dialog
      open={open}
      title={title}
      description={message}
      onClose={onCancel}
      dismissible={!busy}
      footer={
        <>
          <button
            type="button"
            className="kit-button kit-button-quiet"
            disabled={busy}
            onClick={onCancel}
          >
            {cancelLabel}
          </button>
          <BusyButton
            className="kit-button kit-button-primary"
            busy={busy}
            busyLabel={busyLabel}
            onClick={onConfirm}
          >
            {confirmLabel}
          </BusyButton>
        </>
      }
    >
      {children}
    </Dialog>
  );
}

// True while any dialog of the page is open: keyboard shortcuts stand aside then.
export function dialog_open(doc: Document = document): boolean {
  return doc.querySelector('[role="dialog"][aria-modal="true"], [role="alertdialog"]') !== null;
}
