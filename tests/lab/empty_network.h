// A network of the test's own that reaches nowhere: for running discovery outside the lab.
#pragma once

// Moves the calling thread (and the threads it starts afterwards) into a new network namespace
// that holds only loopback, up, multicast-capable and carrying the default route, so a search
// finds nothing and nothing sent leaves the machine. Call before starting other threads.
// true on success; false without root or when the namespace cannot be made.
bool enter_empty_network();
