// One ticket's conversation: the description, the team's answers and this side's messages by time,
// with a date line whenever the day changes, the images as thumbnails with a viewer, and the read
// mark stored once the last answer of the team has been seen.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Dialog } from "../../kit/dialog";
import { format_date } from "../../kit/dates";
import { save_blob } from "../../kit/export_file";
import { conversation, type SupportImage, type Ticket } from "./support_model";

const time_format = new Intl.DateTimeFormat("pt-BR", {
  timeZone: "America/Sao_Paulo",
  hour: "2-digit",
  minute: "2-digit",
});
const hour_minute = (time: number) =>
  Number.isNaN(time) ? "" : time_format.format(new Date(time));

// Saves the image as a file of its own name; its data address is never opened as a page.
function save_image(image: SupportImage) {
  const [head, payload] = image.data.split(",", 2);
  const type = /^data:([^;]+);base64$/.exec(head)?.[1] ?? "application/octet-stream";
  const bytes = Uint8Array.from(atob(payload ?? ""), (c) => c.charCodeAt(0));
  save_blob(image.name, new Blob([bytes], { type }));
}

function ImageViewer({
  images,
  index,
  onIndex,
  onClose,
}: {
  images: SupportImage[];
  index: number;
  onIndex: (index: number) => void;
  onClose: () => void;
}) {
  const image = images[index];
  useEffect(() => {
    const on_key = (event: KeyboardEvent) => {
      if (event.key === "ArrowLeft" && index > 0) onIndex(index - 1);
      if (event.key === "ArrowRight" && index < images.length - 1) onIndex(index + 1);
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [index, images.length, onIndex]);
  if (!image) return null;
  return (
    <Dialog
      open
      title={image.name}
      description={`Imagem ${index + 1} de ${images.length}`}
      onClose={onClose}
      wide
    >
      <img className="support-viewer-image" src={image.data} alt={image.name} />
      <div className="support-row">
        <button
          type="button"
          className="kit-button"
          disabled={index === 0}
          onClick={() => onIndex(index - 1)}
        >
          Imagem anterior
        </button>
        <button
          type="button"
          className="kit-button"
          disabled={index === images.length - 1}
          onClick={() => onIndex(index + 1)}
        >
          Próxima imagem
        </button>
        <button type="button" className="kit-button" onClick={() => save_image(image)}>
          Salvar imagem
        </button>
      </div>
    </Dialog>
  );
}

export function Thumbnails({ images }: { images: SupportImage[] }) {
  const [open, setOpen] = useState<number | null>(null);
  if (images.length === 0) return null;
  return (
    <div className="support-thumbnails">
      {images.map((image, index) => (
        <button
          key={`${index}-${image.name}`}
          type="button"
          className="support-thumbnail"
          aria-label={`Ampliar ${image.name}`}
          onClick={() => setOpen(index)}
        >
          <img src={image.data} alt="" />
        </button>
      ))}
      {open !== null ? (
        <ImageViewer images={images} index={open} onIndex={setOpen} onClose={() => setOpen(null)} />
      ) : null}
    </div>
  );
}

export function Conversation({
  ticket,
  onLastAnswerSeen,
}: {
  ticket: Ticket;
  onLastAnswerSeen: () => void;
}) {
  const items = conversation(ticket);
  const scroller = useRef<HTMLDivElement>(null);
  const last_answer = useRef<HTMLLIElement>(null);
  const [away, setAway] = useState(false);
  const away_now = useRef(false);
  const last_answer_index = items.map((item) => item.author).lastIndexOf("Suporte VEXUL");

  // Follows the newest message unless the operator scrolled away from the bottom.
  useLayoutEffect(() => {
    const box = scroller.current;
    if (!box || away_now.current) return;
    box.scrollTop = box.scrollHeight;
  }, [ticket.key, items.length]);
  useEffect(() => {
    away_now.current = false;
    setAway(false);
  }, [ticket.key]);

  const seen = useRef(onLastAnswerSeen);
  seen.current = onLastAnswerSeen;
  useEffect(() => {
    const target = last_answer.current;
    if (!target || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting) && document.visibilityState === "visible")
          seen.current();
      },
      { threshold: 0.1 },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [ticket.key, last_answer_index, items.length]);

  let day = "";
  return (
    <div className="support-conversation-frame">
      <div
        className="support-conversation"
        ref={scroller}
        onScroll={(event) => {
          const box = event.currentTarget;
          const far = box.scrollHeight - box.scrollTop - box.clientHeight > 32;
          away_now.current = far;
          setAway(far);
        }}
      >
        <ol aria-label="Mensagens do chamado">
          {items.map((item, index) => {
            const item_day = Number.isNaN(item.time) ? "" : format_date(item.time);
            const day_line = item_day !== "" && item_day !== day ? item_day : "";
            if (day_line) day = item_day;
            return (
              <li
                key={index}
                ref={index === last_answer_index ? last_answer : undefined}
                className={`support-message support-message-${item.author === "Você" ? "own" : item.author === "evento" ? "event" : "team"}`}
              >
                {day_line ? <p className="support-day">{day_line}</p> : null}
                {item.author === "evento" ? (
                  <p className="support-event">{item.text}</p>
                ) : (
                  <>
                    <strong>{item.author}</strong>
                    {item.reopen ? <p className="support-event">Reabertura solicitada.</p> : null}
                    {item.text ? <p className="support-text">{item.text}</p> : null}
                    <Thumbnails images={item.attachments} />
                    <small>
                      {hour_minute(item.time)}
                      {item.pending ? " · Aguardando sincronização" : ""}
                    </small>
                  </>
                )}
              </li>
            );
          })}
        </ol>
        {items.length === 1 ? <p>Sem respostas confirmadas.</p> : null}
      </div>
      {away ? (
        <button
          type="button"
          className="kit-button kit-button-quiet"
          onClick={() => {
            const box = scroller.current;
            if (box) box.scrollTop = box.scrollHeight;
            away_now.current = false;
            setAway(false);
          }}
        >
          Ir para as mensagens recentes
        </button>
      ) : null}
    </div>
  );
}
