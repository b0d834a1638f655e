"""Checks shared by the tests of the free-standing functions."""

import pytest


def raises_noted(call, error_type, message, parameter):
    """`call` raises `error_type` (its text holding `message`, unless None) with
    exactly one note naming `parameter`."""
    with pytest.raises(error_type) as error:
        call()
    if message is not None:
        assert message in str(error.value)
    assert error.value.__notes__ == [f"while processing '{parameter}'"]
    return error.value


def raises_fault(call, message):
    """`call` raises the binding's fault exception, which derives from
    BaseException only, with exactly `message`."""
    with pytest.raises(BaseException) as error:
        call()
    assert not isinstance(error.value, Exception)
    assert str(error.value) == message
