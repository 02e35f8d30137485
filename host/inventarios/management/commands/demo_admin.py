"""Creates (or resets) the back-office user a newcomer logs into the admin with."""

import os

from django.contrib.auth import get_user_model
from django.core.management.base import BaseCommand, CommandError


class Command(BaseCommand):
    help = ("Creates or resets a staff superuser for the admin. The password is read from SHOP_ADMIN_PASSWORD "
            "and the user name from SHOP_ADMIN_USER (default: admin); nothing is created without a password.")

    def handle(self, *args, **options):
        username = os.environ.get("SHOP_ADMIN_USER") or "admin"
        password = os.environ.get("SHOP_ADMIN_PASSWORD")
        if not password:
            raise CommandError("set SHOP_ADMIN_PASSWORD to the password the admin user should have")
        user, created = get_user_model().objects.get_or_create(username=username)
        user.is_staff = user.is_superuser = user.is_active = True
        user.set_password(password)
        user.save()
        self.stdout.write(f"{'created' if created else 'reset'} admin user {username!r}")
