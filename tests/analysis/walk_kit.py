"""The tree, children selector and post-order strategy that the walker tests share (also
imported by the child processes of the reentrancy tests)."""
from orvalt.analysis.context import Context
from orvalt.analysis.visitor import ASTChildrenSelector, TraversalStrategy
from orvalt.common.types import AST, Symbol


class Node(AST):
    def __init__(self, name, kids=()):
        super().__init__(Symbol(name), 1, 0, 1, 1)
        self.kids = list(kids)

    def children(self):
        return self.kids

    def __repr__(self):
        return str(self)


class Children(ASTChildrenSelector):
    def __init__(self, context_type=Context):
        super().__init__(context_type)

    def select_children(self, ast, context):
        return ast.children()


class PostOrder(TraversalStrategy):
    """The children of a node from the last to the first, then the node."""

    def __init__(self, context_type=Context):
        super().__init__(context_type)
        self.stack, self.seen = [], []

    def init(self, root):
        super().init(root)
        self.stack.append(root)

    def has_next(self):
        return len(self.stack)  # taken by its truth

    def reset(self):
        self.stack.clear()
        self.seen.clear()

    def current(self, context):
        top = self.stack[-1]
        while True:
            kids = self.get_children_selector(top).select_children(top, context)
            if not kids or any(top is s for s in self.seen):
                return self.stack.pop()
            self.seen.append(top)
            self.stack.extend(kids)
            top = self.stack[-1]
