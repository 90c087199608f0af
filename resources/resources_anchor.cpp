// The artwork library's compiled resources register themselves; this file only gives the
// library a source of its own.
