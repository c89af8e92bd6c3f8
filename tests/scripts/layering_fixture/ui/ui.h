// A domain library.
