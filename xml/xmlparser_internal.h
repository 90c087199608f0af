// Record operations shared by the document model and the text parser; not for other callers.
#pragma once

#include <cstddef>

#include "xml/xmlparser.h"

// malloc and realloc that end the process when memory runs out.
void* xml_alloc(size_t size);
void* xml_realloc(void* block, size_t size);

// Cuts the record's arrays to their exact counts once its element is complete.
void xml_compact_node_data(XmlNodeData* record);
// Drops one reference; at 0 frees the record, cutting surviving children loose.
void xml_release_data(XmlNodeData* record);
// Removes the order entry (index, kind) and renumbers the later entries of that kind.
void xml_remove_order_entry(XmlNodeData* record, int kind, int index);
