// Dates and zones as the date tools write them: EXIF date texts, the date-time picker's texts and
// zone offsets. No DOM.

const pad2 = (n) => String(n).padStart(2, "0");

// The local zone's offset at that moment (daylight saving included), as "+02:00".
export function localOffset(date = new Date()) {
  const east = -date.getTimezoneOffset();
  const a = Math.abs(east);
  return (east < 0 ? "-" : "+") + pad2(Math.floor(a / 60)) + ":" + pad2(a % 60);
}

// "+05:45" as signed minutes; anything that is not such a text counts as UTC.
export function offsetMinutes(text) {
  const m = /^([+-])(\d{2}):(\d{2})$/.exec(String(text ?? ""));
  if (!m) return 0;
  const v = Number(m[2]) * 60 + Number(m[3]);
  return m[1] === "-" ? -v : v;
}

// EXIF "2024:03:31 01:30:00" and the date-time picker's "2024-03-31T01:30:00"; seconds may be
// missing on either side, and anything else gives the empty text.
export function exifToInput(text) {
  const m = /^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2})(?::(\d{2}))?$/.exec(String(text ?? ""));
  return m ? `${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6] ?? "00"}` : "";
}

export function inputToExif(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(String(text ?? ""));
  return m ? `${m[1]}:${m[2]}:${m[3]} ${m[4]}:${m[5]}:${m[6] ?? "00"}` : "";
}

// The moment as this computer's wall-clock time in the EXIF layout ("2024:03:31 03:30:00").
export function localExif(date) {
  const y = String(date.getFullYear()).padStart(4, "0");
  return `${y}:${pad2(date.getMonth() + 1)}:${pad2(date.getDate())} ${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}
