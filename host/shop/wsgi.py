import os

from django.core.exceptions import ImproperlyConfigured
from django.core.wsgi import get_wsgi_application

os.environ.setdefault("DJANGO_SETTINGS_MODULE", "shop.settings")
application = get_wsgi_application()

from django.conf import settings  # noqa: E402  (configured by the line above)

# Sessions, logins and forms are signed with the secret key: a shop served with the one in the
# source code would let anyone forge them.
if not settings.DEBUG and settings.SECRET_KEY == settings.DEVELOPMENT_SECRET_KEY:
    raise ImproperlyConfigured("set SHOP_SECRET_KEY to a long random text: with debug off the shop is not served "
                               "with the development secret key")
