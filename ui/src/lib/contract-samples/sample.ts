// What a recorded sample must be. The samples beside this file are the application's own answers
// and event payloads, written by its JSON writers (tests/app/registry/page_samples_test.cpp records
// them and fails when they are no longer what the writers write). Each sample ends in
// `satisfies AnswerSample<...>` or `EventSample<...>`, so the page's type check holds it against
// the contract: a member the sample has and the page's type lacks, or the other way round, fails
// the build naming it.
import type { Json } from "../bridge";
import type { CommandResult, EventName, EventTypes, PageCommand } from "../contract";

// The type with every optional member made required, all the way down: a sample fills its record
// fully, so an optional member renamed on either side is missing from the other. The service's
// free-form JSON stays as it is.
export type Filled<T> = [T] extends [Json]
  ? [Json] extends [T]
    ? T
    : FilledInner<T>
  : FilledInner<T>;
type FilledInner<T> = T extends readonly (infer E)[]
  ? Filled<E>[]
  : T extends object
    ? { [K in keyof T]-?: Filled<Exclude<T[K], undefined>> }
    : T;

export type AnswerSample<N extends PageCommand> = Filled<CommandResult<N>>;
export type EventSample<E extends EventName> = Filled<EventTypes[E]>;
