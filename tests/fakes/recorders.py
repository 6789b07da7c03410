"""Objects that record how they are called: single collaborators, a journal of several in order, and
chains of attribute access (a session or data frame)."""


def answering_method(record, name, answers):
    """A method `name` that passes (name, args, kwargs) of each call to `record`
    and answers with answers[name] (called with the arguments when callable),
    or None."""

    def method(*args, **kwargs):
        record(name, args, kwargs)
        answer = answers.get(name)
        return answer(*args, **kwargs) if callable(answer) else answer

    return method


class CallRecorder:
    """Any method call is recorded in `calls` as (name, args, kwargs) and answered
    from `answers` (see answering_method)."""

    def __init__(self, **answers):
        self.calls = []
        self.answers = answers

    def __getattr__(self, name):
        return answering_method(lambda *call: self.calls.append(call), name, self.answers)


class Journal(list):
    """The calls of every journaled collaborator, in order: (who, what, args, kwargs)."""

    def names(self):
        return [f"{who}.{what}" for who, what, _, _ in self]

    def find(self, name):
        return [(a, k) for who, what, a, k in self if f"{who}.{what}" == name]


def journaled_class(journal, who, **answers):
    """A collaborator class whose constructor and method calls go to `journal` as
    (who, what, args, kwargs); a method answers from `answers` (see
    answering_method)."""

    class Journaled:
        def __init__(self, *args, **kwargs):
            journal.append((who, "__init__", args, kwargs))

        def __getattr__(self, name):
            return answering_method(lambda *call: journal.append((who, *call)), name, answers)

    return Journaled


class ChainRecorder:
    """Stands in for a session or data frame: records the chain of attributes and calls made on it."""

    def __init__(self):
        self.steps = []

    def __getattr__(self, name):
        self.steps.append(name)
        return self

    def __call__(self, *args):
        self.steps.append(args)
        return self
