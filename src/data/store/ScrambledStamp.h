#pragma once

#include <QString>

// Writes the data folder's stamp file "v": the local time as "yyyy-MM-dd hh:mm:ss", "|", and
// the UTF-8 bytes of text, of which the first count are scrambled (the first byte raised by 7,
// each later one by 3, modulo 256). The file is replaced. False when it cannot be written
// whole.
bool WriteScrambledStampFile(const QString& text, int count);
