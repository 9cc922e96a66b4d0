// A window of a long list (request: which items; answer: the items of the window, where they start
// and how many the list holds in all).
#pragma once

#include "json/JsonArray.h"
#include "json/JsonObject.h"

class PagingModel : public JsonObject {
public:
    explicit PagingModel(int offset = 0, int count = 0);

    JsonIntField* offset;
    JsonIntField* count;
};

class PagedListModel : public JsonObject {
public:
    // The list stays the caller's and must outlive the model while it is written or read.
    PagedListModel(int offset, int count, int total, JsonArray* list);
    ~PagedListModel() override;

    JsonObjectField* paging;
    JsonIntField* total;
    JsonArrayField* list;
    PagingModel* pagingModel;  // owned
};
