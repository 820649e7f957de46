// A failure told to the person at the page: one sentence, what happened and what to do,
// and for a bug report the lines the show wrote.
export class PageFailure extends Error {
  constructor(sentence, { detail = '', silent = false } = {}) {
    super(sentence);
    this.sentence = sentence;
    this.detail = detail;
    this.silent = silent;   // the sentence offers the silent show: its button has the focus
  }
}

export const fetchFailure = (name, why) =>
  new PageFailure(`The page could not fetch ${name} (${why}): check the connection or the server, then choose again.`);
