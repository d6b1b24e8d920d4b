#pragma once

// From now on, a display connection that breaks (a logout, a remote session
// dropped) ends the process with one line on standard error that names the
// display and says that the next run takes back what this one left
// unfinished; the
// toolkit's own handler would end it with none. For a toolkit started on its
// display.
void EndTheRunWhenTheDisplayIsLost();
