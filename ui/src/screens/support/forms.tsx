// The writing side of support: the new-ticket dialog and the message composer of an open ticket
// (or the reopening request of a resolved one), each keeping its attempt until the save succeeds.
import { useRef, useState } from "react";
import { new_operation_id } from "../../kit/attempt";
import { Dialog } from "../../kit/dialog";
import { SelectField, TextField } from "../../kit/fields";
import { BusyButton, FailureLine, NoticeLine } from "../../kit/lines";
import { invoke_command } from "../../native/channel";
import {
  image_refusal,
  KINDS,
  MAX_IMAGES,
  PRIORITIES,
  type SupportImage,
  type Ticket,
} from "./support_model";

function read_data_url(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === "string" ? resolve(reader.result) : reject(new Error());
    reader.onerror = () => reject(reader.error ?? new Error());
    reader.readAsDataURL(file);
  });
}

// Reads the chosen files as images after the checks, or answers the refusal.
export async function add_images(
  held: SupportImage[],
  files: File[],
): Promise<{ images: SupportImage[] } | { refusal: string }> {
  const refusal = image_refusal(held.length, files);
  if (refusal) return { refusal };
  const added: SupportImage[] = [];
  for (const file of files) {
    try {
      added.push({ name: file.name, data: await read_data_url(file) });
    } catch {
      return { refusal: "Não foi possível ler a imagem." };
    }
  }
  return { images: [...held, ...added] };
}

function ImagePicker({
  images,
  disabled,
  label,
  onAdd,
  onRemove,
}: {
  images: SupportImage[];
  disabled: boolean;
  label: string;
  onAdd: (files: File[]) => void;
  onRemove: (index: number) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <div className="kit-field">
      <button
        type="button"
        className="kit-button"
        title="Até 3 imagens, com 3 MB cada."
        disabled={disabled || images.length >= MAX_IMAGES}
        onClick={() => input.current?.click()}
      >
        {label}
      </button>
      <input
        ref={input}
        type="file"
        hidden
        multiple
        aria-label={label}
        accept="image/png,image/jpeg,image/webp"
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = "";
          onAdd(files);
        }}
      />
      <ul className="support-picked">
        {images.map((image, index) => (
          <li key={`${index}-${image.name}`}>
            <img src={image.data} alt="" />
            <span>{image.name}</span>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              disabled={disabled}
              onClick={() => onRemove(index)}
            >
              {`Remover ${image.name}`}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

interface TicketAttempt {
  operation: string;
  document: Record<string, unknown>;
}

export function NewTicketDialog({
  store,
  page,
  open,
  onClose,
  onSaved,
}: {
  store: string;
  page: string;
  open: boolean;
  onClose: () => void;
  onSaved: (key: string) => void;
}) {
  const [subject, setSubject] = useState("");
  const [kind, setKind] = useState("question");
  const [priority, setPriority] = useState("normal");
  const [description, setDescription] = useState("");
  const [images, setImages] = useState<SupportImage[]>([]);
  const [reading, setReading] = useState(false);
  const [sending, setSending] = useState(false);
  const [kept, setKept] = useState<TicketAttempt | null>(null);
  const [failure, setFailure] = useState("");
  const [notice, setNotice] = useState("");
  const locked = sending || reading || kept !== null;

  const send = async () => {
    setFailure("");
    let attempt = kept;
    if (!attempt) {
      if (subject.trim() === "" || description.trim() === "") return;
      attempt = {
        operation: new_operation_id(),
        document: { subject, description, kind, priority, page, attachments: images },
      };
      setKept(attempt);
    }
    setSending(true);
    try {
      await invoke_command("patch30_save", {
        store,
        scope: "support",
        operation: attempt.operation,
        expected: 0,
        document: attempt.document,
      });
      setKept(null);
      setSubject("");
      setDescription("");
      setImages([]);
      setKind("question");
      setPriority("normal");
      onSaved(attempt.operation);
    } catch {
      setFailure(
        "Não foi possível confirmar o registro. Seu texto foi preservado. Repita a mesma tentativa.",
      );
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog
      open={open}
      title="Novo chamado"
      description="Informe o assunto e descreva o que aconteceu."
      dismissible={!sending && !reading}
      onClose={onClose}
      footer={
        <>
          {kept && !sending ? (
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => {
                setKept(null);
                setNotice(
                  "Tentativa liberada para edição. Confira o histórico antes de enviar novamente.",
                );
              }}
            >
              Revisar tentativa
            </button>
          ) : null}
          <BusyButton
            className="kit-button kit-button-primary"
            busy={sending}
            busyLabel="Enviando…"
            disabled={!kept && (subject.trim() === "" || description.trim() === "" || reading)}
            onClick={() => void send()}
          >
            {kept ? "Repetir a mesma tentativa" : "Enviar chamado"}
          </BusyButton>
        </>
      }
    >
      <TextField
        label="Assunto"
        required
        maxLength={180}
        value={subject}
        disabled={locked}
        onChange={setSubject}
      />
      <SelectField
        label="Tipo"
        value={kind}
        disabled={locked}
        choices={KINDS.map(([value, label]) => ({ value, label }))}
        onChange={setKind}
      />
      <SelectField
        label="Prioridade"
        value={priority}
        disabled={locked}
        choices={PRIORITIES.map(([value, label]) => ({ value, label }))}
        onChange={setPriority}
      />
      <div className="kit-field">
        <label htmlFor="support-description">Descrição</label>
        <textarea
          id="support-description"
          required
          maxLength={6000}
          rows={5}
          value={description}
          disabled={locked}
          onChange={(event) => setDescription(event.target.value)}
        />
      </div>
      <p>Imagens opcionais — Até 3 imagens, com 3 MB cada.</p>
      <ImagePicker
        images={images}
        disabled={locked}
        label="Imagens opcionais"
        onAdd={(files) => {
          setReading(true);
          setFailure("");
          add_images(images, files)
            .then((result) =>
              "refusal" in result ? setFailure(result.refusal) : setImages(result.images),
            )
            .catch(() => setFailure("Não foi possível ler as imagens."))
            .finally(() => setReading(false));
        }}
        onRemove={(index) => setImages((list) => list.filter((_, i) => i !== index))}
      />
      <FailureLine failure={failure} />
      <NoticeLine text={notice} />
    </Dialog>
  );
}

interface MessageAttempt {
  operation: string;
  document: Record<string, unknown>;
}

export function Composer({
  store,
  ticket,
  onSent,
}: {
  store: string;
  ticket: Ticket;
  onSent: (notice: string) => void;
}) {
  const resolved = ticket.status === "resolved";
  const [text, setText] = useState("");
  const [images, setImages] = useState<SupportImage[]>([]);
  const [reading, setReading] = useState(false);
  const [sending, setSending] = useState(false);
  const [kept, setKept] = useState<MessageAttempt | null>(null);
  const [failure, setFailure] = useState("");
  const [reopening, setReopening] = useState(false);
  const composing = useRef(false);

  const send = async () => {
    setFailure("");
    let attempt = kept;
    if (!attempt) {
      if (text.trim() === "" && images.length === 0) return;
      const document: Record<string, unknown> = {
        ticket: ticket.key,
        text,
        action: resolved ? "reopen" : "message",
      };
      if (!resolved && images.length > 0) document.attachments = images;
      attempt = { operation: new_operation_id(), document };
      setKept(attempt);
    }
    setSending(true);
    try {
      await invoke_command("patch30_save", {
        store,
        scope: "support_message",
        operation: attempt.operation,
        expected: 0,
        document: attempt.document,
      });
      setKept(null);
      setText("");
      setImages([]);
      setReopening(false);
      onSent(
        attempt.document.action === "reopen"
          ? "Solicitação registrada neste computador. Aguardando sincronização."
          : "",
      );
    } catch {
      setFailure(
        "Não foi possível confirmar. A mensagem e os anexos foram preservados. Tente novamente.",
      );
    } finally {
      setSending(false);
    }
  };

  if (resolved) {
    return (
      <div className="support-composer">
        <p>Seu atendimento foi concluído.</p>
        <p>Ainda precisa de ajuda com este assunto?</p>
        <button type="button" className="kit-button" onClick={() => setReopening(true)}>
          Solicitar reabertura
        </button>
        <Dialog
          open={reopening}
          title="Solicitar reabertura"
          description="A solicitação será encaminhada para análise do suporte."
          dismissible={!sending}
          onClose={() => setReopening(false)}
          footer={
            <>
              <button
                type="button"
                className="kit-button"
                disabled={sending}
                onClick={() => setReopening(false)}
              >
                Cancelar
              </button>
              <BusyButton
                className="kit-button kit-button-primary"
                busy={sending}
                busyLabel="Enviando…"
                disabled={!kept && text.trim() === ""}
                onClick={() => void send()}
              >
                Confirmar
              </BusyButton>
            </>
          }
        >
          <div className="kit-field">
            <label htmlFor="support-reopen">Motivo da reabertura</label>
            <textarea
              id="support-reopen"
              maxLength={5000}
              value={text}
              disabled={sending || kept !== null}
              onChange={(event) => setText(event.target.value)}
            />
          </div>
          <FailureLine failure={failure} />
        </Dialog>
      </div>
    );
  }

  const label = sending
    ? "Enviando…"
    : reading
      ? "Carregando…"
      : kept
        ? "Verificar envio"
        : "Enviar";
  return (
    <div className="support-composer">
      <ImagePicker
        images={images}
        disabled={sending || reading || kept !== null}
        label="Anexar imagens"
        onAdd={(files) => {
          setReading(true);
          setFailure("");
          add_images(images, files)
            .then((result) =>
              "refusal" in result ? setFailure(result.refusal) : setImages(result.images),
            )
            .catch(() => setFailure("Não foi possível ler as imagens."))
            .finally(() => setReading(false));
        }}
        onRemove={(index) => setImages((list) => list.filter((_, i) => i !== index))}
      />
      <textarea
        aria-label="Nova mensagem no chamado"
        placeholder="Escreva uma mensagem…"
        maxLength={5000}
        value={text}
        disabled={sending || kept !== null}
        onChange={(event) => setText(event.target.value)}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={() => (composing.current = false)}
        onKeyDown={(event) => {
          if (
            event.key !== "Enter" ||
            event.shiftKey ||
            composing.current ||
            event.nativeEvent.isComposing
          )
            return;
          event.preventDefault();
          void send();
        }}
      />
      <button
        type="button"
        className="kit-button kit-button-primary"
        disabled={sending || reading || (!kept && text.trim() === "" && images.length === 0)}
        onClick={() => void send()}
      >
        {label}
      </button>
      <FailureLine failure={failure} />
    </div>
  );
}
