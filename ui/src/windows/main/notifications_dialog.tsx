// The notifications of the main window: the support tickets with a new answer.
import { Dialog } from "../../kit/dialog";
import type { useUnreadTickets } from "../../screens/support/unread";

export function NotificationsDialog({
  open,
  unread,
  onClose,
  openTicket,
}: {
  open: boolean;
  unread: ReturnType<typeof useUnreadTickets>;
  onClose: () => void;
  openTicket: (key: string) => void;
}) {
  return (
    <Dialog
      open={open}
      title="Notificações"
      description="Avisos do seu estabelecimento."
      onClose={onClose}
    >
      {unread.map((ticket) => (
        <button
          key={ticket.key}
          type="button"
          className="kit-button kit-button-quiet shell-notification"
          onClick={() => openTicket(ticket.key)}
        >
          <strong>Nova resposta do Suporte VEXUL</strong>
          <span>{[ticket.protocol, ticket.subject].filter((part) => part !== "").join(" — ")}</span>
        </button>
      ))}
      {unread.length === 0 ? <p>Nenhuma notificação disponível.</p> : null}
    </Dialog>
  );
}
