/*
 * Keeps each component's owned children in a vector of unique_ptr: construction registers a
 * component with its owner, and destruction first drops all of its children, then unregisters it
 * from its owner.
 */
#include "engine/base/Component.h"

#include <algorithm>

namespace zev {

TComponent::TComponent(TComponent* Owner) : FOwner(Owner) {
  if (FOwner) FOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    std::unique_ptr<TComponent> last = std::move(FComponents.back());
    FComponents.pop_back();
    // The child is out of the list before it dies at the end of this pass, and its FOwner is
    // cleared so its destructor does not search this list again.
    last->FOwner = nullptr;
  }
}

void TComponent::FreeComponent(TComponent* Component) {
  auto it = std::find_if(FComponents.begin(), FComponents.end(),
                         [&](const std::unique_ptr<TComponent>& c) { return c.get() == Component; });
  if (it == FComponents.end()) return;
  std::unique_ptr<TComponent> freed = std::move(*it);
  FComponents.erase(it);
  freed->FOwner = nullptr;
}

void TComponent::InsertComponent(TComponent* Component) { FComponents.emplace_back(Component); }

void TComponent::RemoveComponent(TComponent* Component) {
  auto it = std::find_if(FComponents.begin(), FComponents.end(),
                         [&](const std::unique_ptr<TComponent>& c) { return c.get() == Component; });
  if (it == FComponents.end()) return;
  it->release();  // the component is being destroyed by someone else
  FComponents.erase(it);
}

}  // namespace zev
