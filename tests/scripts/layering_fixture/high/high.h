// Used by low without low naming it.
