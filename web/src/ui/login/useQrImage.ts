import QRCode from "qrcode";
import { useEffect, useState } from "react";

const qrOptions = {
  width: 280,
  margin: 1,
  errorCorrectionLevel: "M",
  color: { dark: "#17251d", light: "#ffffff" },
} as const;

/**
 * The PNG data address of `content` as a QR code, or null while it is being made, when it failed or
 * when there is no content. A result for an older content is dropped.
 */
export function useQrImage(content: string | null): string | null {
  const [image, setImage] = useState<{ content: string; url: string } | null>(null);
  useEffect(() => {
    if (content === null) return;
    let current = true;
    QRCode.toDataURL(content, qrOptions).then(
      (url) => {
        if (current) setImage({ content, url });
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [content]);
  return image !== null && image.content === content ? image.url : null;
}
