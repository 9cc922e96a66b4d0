/*
 * Builds list windows, nesting offset and count under "paging" beside the total and the items.
 */
#include "common/payloads/PagingModel.h"

PagingModel::PagingModel(int offset, int count) {
    this->offset = InsertValue("offset", offset, false);
    this->count = InsertValue("count", count, false);
}

PagedListModel::PagedListModel(int offset, int count, int total, JsonArray* list)
    : pagingModel(new PagingModel(offset, count)) {
    paging = InsertValue("paging", pagingModel, false);
    this->total = InsertValue("total", total, false);
    this->list = InsertValue("list", list, false);
}

PagedListModel::~PagedListModel() {
    // Only the paging object is deleted; the list belongs to the caller.
    delete pagingModel;
}
