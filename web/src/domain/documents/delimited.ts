// Delimited text (CSV, TSV, a pasted table) read into rows of cells. Read by
// hand rather than by the spreadsheet reader: that one picks a format from the
// first bytes, and a CSV that starts with "<" or "ID" would be read as
// something else. Rows come one at a time, so a caller that stops early pays
// only for the rows it took; the whole reader is linear in the text.

export interface DelimitedOptions {
  /** The cell separator: "," unless told. */
  separator?: string;
  /**
   * A double quote anywhere in a cell starts or ends a quoted run, as people
   * type in a pasted line ("CODE1234, "Smith, J""); otherwise only a quote that
   * opens a cell quotes it, and a later one is kept as written.
   */
  looseQuotes?: boolean;
}

/**
 * The rows of a delimited text. In quotes a doubled quote is one quote, and
 * separators and line ends are text; "\n", "\r\n" and "\r" end a row. A line
 * end at the very end adds no empty row, and an empty text has no rows.
 */
export function* delimitedRows(text: string, options: DelimitedOptions = {}): Generator<string[]> {
  const separator = options.separator ?? ',';
  const loose = options.looseQuotes ?? false;
  let row: string[] = [];
  let cell = '';
  let quoted = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          cell += '"';
          i += 1;
        } else quoted = false;
      } else cell += c;
    } else if (c === '"' && (loose || cell === '')) quoted = true;
    else if (c === separator) {
      row.push(cell);
      cell = '';
    } else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') i += 1;
      row.push(cell);
      yield row;
      row = [];
      cell = '';
    } else cell += c;
  }
  if (cell !== '' || row.length > 0) {
    row.push(cell);
    yield row;
  }
}
