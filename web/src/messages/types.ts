// What the composer holds while a message is written.

/** A picture pasted into the composer, kept until it is sent or removed. */
export interface PastedImage {
  preview: string;
  data: string;
  contentType: string;
}

/** What the composer hands over on send, and gets back when sending failed. */
export interface Draft {
  text: string;
  paths: string[];
  pasted: PastedImage[];
}
