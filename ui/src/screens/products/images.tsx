// The product images: each chosen picture drawn onto a 512 × 512 white canvas, centred and
// scaled to fit, and handed to the native side as PNG to be encoded as the WebP a product
// document keeps (the windows' browser engine cannot encode WebP). Up to three per product.
import { useRef, useState } from "react";
import { failure_text, invoke_command } from "../../kit";

export const IMAGE_SIDE = 512;
export const IMAGE_LIMIT_BYTES = 5_000_000;
export const IMAGE_TYPES = ["image/jpeg", "image/png", "image/webp"] as const;
export const IMAGE_CHOICE_REFUSED = "Escolha JPG, PNG ou WebP de até 5 MB.";
export const IMAGE_UNPREPARED = "Não foi possível preparar a imagem.";
export const IMAGE_COUNT_LIMIT = "Até três imagens por produto.";

// The picture on the white canvas, as a PNG data URL.
export type DrawImage = (file: Blob) => Promise<string>;
// The canvas PNG as the WebP data URL the document keeps.
export type EncodeImage = (png: string) => Promise<string>;

export const draw_on_canvas: DrawImage = async (file) => {
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error(IMAGE_UNPREPARED);
  }
  const canvas = document.createElement("canvas");
  canvas.width = IMAGE_SIDE;
  canvas.height = IMAGE_SIDE;
  const context = canvas.getContext("2d");
  if (!context) throw new Error(IMAGE_UNPREPARED);
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, IMAGE_SIDE, IMAGE_SIDE);
  const scale = Math.min(IMAGE_SIDE / bitmap.width, IMAGE_SIDE / bitmap.height);
  const width = bitmap.width * scale;
  const height = bitmap.height * scale;
  context.drawImage(bitmap, (IMAGE_SIDE - width) / 2, (IMAGE_SIDE - height) / 2, width, height);
  bitmap.close();
  return canvas.toDataURL("image/png");
};

export const encode_natively: EncodeImage = async (png) => {
  const url = await invoke_command("product_image_encode", { png });
  if (typeof url !== "string" || !url.startsWith("data:image/webp;base64,"))
    throw new Error(IMAGE_UNPREPARED);
  return url;
};

export async function prepare_product_image(
  file: File,
  draw: DrawImage = draw_on_canvas,
  encode: EncodeImage = encode_natively,
): Promise<string> {
  if (!(IMAGE_TYPES as readonly string[]).includes(file.type) || file.size > IMAGE_LIMIT_BYTES)
    throw new Error(IMAGE_CHOICE_REFUSED);
  return encode(await draw(file));
}

export interface ImagesBlockProps {
  images: readonly string[];
  onChange: (images: string[]) => void;
  disabled?: boolean;
  draw?: DrawImage;
  encode?: EncodeImage;
}

export function ImagesBlock({ images, onChange, disabled, draw, encode }: ImagesBlockProps) {
  const [working, setWorking] = useState(false);
  const [message, setMessage] = useState("");
  const latest = useRef(images);
  latest.current = images;

  const take = async (input: HTMLInputElement, at: number | null) => {
    const file = input.files?.[0];
    input.value = "";
    if (!file) return;
    if (at === null && latest.current.length >= 3) {
      setMessage(IMAGE_COUNT_LIMIT);
      return;
    }
    setWorking(true);
    setMessage("");
    try {
      const url = await prepare_product_image(file, draw, encode);
      const next = [...latest.current];
      if (at === null) next.push(url);
      else next[at] = url;
      onChange(next);
    } catch (error) {
      setMessage(failure_text(error, IMAGE_UNPREPARED));
    } finally {
      setWorking(false);
    }
  };

  return (
    <fieldset className="products-images" disabled={disabled}>
      <legend>Imagens do produto — até 3</legend>
      <p className="products-hint">
        A primeira imagem é a principal e fica disponível no PDV deste terminal.
      </p>
      <div className="products-image-list">
        {images.map((url, index) => (
          <figure key={index} className="products-image">
            <img src={url} alt={`Imagem ${index + 1}`} />
            <label className="kit-button kit-button-quiet">
              Substituir
              <input
                type="file"
                accept={IMAGE_TYPES.join(",")}
                aria-label={`Substituir imagem ${index + 1}`}
                onChange={(event) => void take(event.currentTarget, index)}
              />
            </label>
            <button
              type="button"
              className="kit-button kit-button-quiet"
              onClick={() => onChange(images.filter((_, i) => i !== index))}
            >
              Remover {index + 1}
            </button>
          </figure>
        ))}
      </div>
      {images.length < 3 ? (
        <label className="kit-button">
          Carregar imagem
          <input
            type="file"
            accept={IMAGE_TYPES.join(",")}
            aria-label="Carregar imagem"
            onChange={(event) => void take(event.currentTarget, null)}
          />
        </label>
      ) : null}
      {working ? <p role="status">Preparando imagem…</p> : null}
      {message ? <p role="alert">{message}</p> : null}
    </fieldset>
  );
}
