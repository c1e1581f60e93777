// Code readings in rapid mode: each reading is queued the moment Enter ends it and processed
// strictly after the one before, so a fast scanner never loses or reorders a reading.
export class ReadingQueue {
  private tail: Promise<void> = Promise.resolve();
  private count = 0;

  constructor(private readonly onCount: (pending: number) => void) {}

  get pending(): number {
    return this.count;
  }

  push(work: () => Promise<void>): Promise<void> {
    this.count += 1;
    this.onCount(this.count);
    const run = this.tail.then(work).catch(() => {
      // A reading reports its own failure; the next one still runs.
    });
    this.tail = run.then(() => {
      this.count -= 1;
      this.onCount(this.count);
    });
    return this.tail;
  }
}
