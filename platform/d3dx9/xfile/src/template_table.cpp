// The template table of a document: shared standard templates and its own ones.
#include "xfile_document.h"

namespace ks::xfile {

TemplateTable& TemplateTable::operator=(const TemplateTable& other) {
  if (this == &other) return *this;
  items_ = other.items_;
  own_.clear();
  own_.resize(other.own_.size());
  // The other table's own templates are copied; shared ones stay shared.
  for (std::size_t i = 0; i < other.own_.size(); ++i) {
    if (other.own_[i] == nullptr) continue;
    own_[i] = std::make_unique<Template>(*other.own_[i]);
    items_[i] = own_[i].get();
  }
  return *this;
}

void TemplateTable::push_back(Template t) {
  own_.push_back(std::make_unique<Template>(std::move(t)));
  items_.push_back(own_.back().get());
}

void TemplateTable::Replace(std::size_t i, Template t) {
  if (own_[i] != nullptr) {
    *own_[i] = std::move(t);
    return;
  }
  own_[i] = std::make_unique<Template>(std::move(t));
  items_[i] = own_[i].get();
}

Template& TemplateTable::Own(std::size_t i) {
  if (own_[i] == nullptr) Replace(i, *items_[i]);
  return *own_[i];
}

void TemplateTable::ShareAll(const TemplateTable& shared) {
  items_.insert(items_.end(), shared.items_.begin(), shared.items_.end());
  own_.resize(items_.size());
}

}  // namespace ks::xfile
